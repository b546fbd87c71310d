// Flows for the prompt-node tests and the chain benchmark: element builders in the stored form,
// opening a stored flow from the Sessions page, and waiting for the canvas to hold still.

import { randomUUID } from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, until } from 'selenium-webdriver';

import { nodeLocator, openSession } from './editor.js';

export const OLLAMA_MODEL = 'llama2:latest';

export const promptNode = (id, x, y, data = {}) => ({
  id,
  type: 'prompt',
  position: { x, y },
  data: {
    promptTemplate: '',
    response: '',
    responseDetails: {},
    isImage: false,
    label: 'AI Prompt',
    modelProvider: 'ollama',
    selectedModel: OLLAMA_MODEL,
    modelConfig: { temperature: 0.7, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 },
    ...data,
  },
});

export const sourceNode = (id, x, y, sourceText) => ({
  id,
  type: 'source',
  position: { x, y },
  data: { sourceText, response: sourceText, searchQuery: '', searchResults: [], numSources: 3, lastUpdated: 1 },
});

// Edges as the page makes them on connect.
export { newEdge as edge } from '../../../ui/src/flow/document.js';

// Points the page's Ollama service at a server and reloads, as the Settings page's save does.
export async function pointOllamaAt(app, address) {
  await app.driver.executeScript(
    "localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0], lastUpdated: Date.now() }))",
    address,
  );
  await app.driver.navigate().refresh();
  await app.waitForPage();
}

// The page centres the view once the flow is drawn (a second later with Ollama nodes); clicks
// wait until it has settled, or they land on whatever moved under the pointer.
export async function waitForStillView(app, settle = 1200) {
  await sleep(settle);
  let last = null;
  let stillSince = performance.now();
  const deadline = performance.now() + 5000;
  while (performance.now() < deadline) {
    const transform = await app.driver.executeScript(
      "return document.querySelector('.vue-flow__transformationpane')?.style.transform ?? ''",
    );
    if (transform !== last) {
      last = transform;
      stillSince = performance.now();
    } else if (performance.now() - stillSince >= 400) {
      return;
    }
    await sleep(100);
  }
}

// Stores the elements as a new flow, opens it from the Sessions page and waits until every node
// is drawn and the view is still. Answers the flow's id.
export async function openStoredFlow(app, name, elements) {
  const id = randomUUID();
  const saved = await app.invoke('save_flow', { id, name, data: JSON.stringify(elements) });
  if (!saved.ok) throw new Error(`save_flow failed: ${saved.error}`);
  await openSession(app, name);
  for (const element of elements) {
    if (element.position) await app.driver.wait(until.elementLocated(nodeLocator(element.id)), 20000);
  }
  await waitForStillView(app);
  return id;
}

// The canvas's own "fit view" control, for a node that grew past the window with its answer.
export async function fitView(app) {
  await app.driver.findElement(By.css('.vue-flow__controls-fitview')).click();
  await waitForStillView(app, 300);
}
