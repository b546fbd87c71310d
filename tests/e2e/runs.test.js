// Where a run stands when the page around it changes: a reload while a node generates, the
// editor left and entered again while an answer is on its way, and the message a chain's end
// leaves. A loopback Ollama answers by prompt, "Prompt X" with "Answer X", as late as asked.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { edge, openStoredFlow, pointOllamaAt, promptNode } from './lib/chain.js';
import {
  buttonByText,
  eventually,
  goTo,
  nodeLocator,
  openSession,
  screenshot,
  storedDocument,
  textInNode,
  toastText,
} from './lib/editor.js';
import { startFakeOllama } from './fake-ollama.js';

const nodeOfPrompt = (prompt) => /Prompt (\w+)$/.exec(prompt ?? '')?.[1] ?? '?';

describe('where a run stands', () => {
  let app;
  let ollama;

  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    await pointOllamaAt(app, ollama.address);
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  // Answers "Prompt X" after `delays[X]` ms (at once when absent).
  function answerAfter(delays = {}) {
    ollama.forget();
    ollama.answer((body) => ({
      text: `Answer ${nodeOfPrompt(body.prompt)}`,
      delayMs: delays[nodeOfPrompt(body.prompt)] ?? 0,
    }));
  }
  const generationsOf = (id) => ollama.generationRecords().filter((record) => record.body.includes(`Prompt ${id}`));

  async function openFlow(name, elements) {
    // The Sessions page lists the flows when it is entered.
    await goTo(app, '/');
    return openStoredFlow(app, name, elements);
  }

  const title = (id) => textInNode(app, id, '.node-title');
  const answer = (id) => textInNode(app, id, '.response-text');
  const executeButton = (id) => app.driver.findElement(nodeLocator(id)).findElement(By.css('.execute-btn'));

  async function click(id, css) {
    const button = await app.driver.findElement(nodeLocator(id)).findElement(By.css(css));
    await app.driver.wait(until.elementIsEnabled(button), 10000, `${css} of ${id} stayed disabled`);
    await button.click();
  }

  async function waitUntilSent(id) {
    await eventually(
      () => generationsOf(id).length,
      (count) => count >= 1,
      15000,
      `${id} requested`,
    );
  }

  // location.reload() from the page's own code; the old page stays until its hook has written
  // what it holds.
  async function reloadPage() {
    await app.driver.executeScript('window.__old = true; location.reload()');
    await app.driver.wait(
      () => app.driver.executeScript('return !window.__old').catch(() => false),
      20000,
      'the new page',
    );
    await app.waitForPage();
  }

  // What node `id` shows: its title, its answer and whether Execute may be pressed.
  async function shown(id) {
    return { title: await title(id), answer: await answer(id), enabled: await (await executeButton(id)).isEnabled() };
  }

  test('a reload while a node generates: the page that follows says the run was interrupted, and nothing runs', async () => {
    answerAfter({ A: 5000 });
    const flowId = await openFlow('Reloaded while generating', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A', response: 'old answer A' }),
    ]);
    await click('A', '.execute-btn');
    await waitUntilSent('A');
    await reloadPage();
    await eventually(
      () => toastText(app),
      (text) => text?.trim() === "1 node's run was interrupted",
      10000,
      'the interrupted run told',
    );
    await screenshot(app, 'run-interrupted');
    // The reloaded editor shows the flow as stored, idle, also once the answer has gone out.
    await app.driver.wait(until.elementLocated(nodeLocator('A')), 10000);
    await eventually(() => generationsOf('A')[0]?.answeredAt, Boolean, 15000, 'the stand-in answered A');
    assert.deepEqual(await shown('A'), { title: 'Ollama', answer: 'old answer A', enabled: true });
    assert.equal(generationsOf('A').length, 1);
    const stored = await storedDocument(app, flowId);
    assert.equal(stored[0].data.response, 'old answer A');
  });

  test('a reload while the second node of a chain generates: the chain goes no further, and the page says so', async () => {
    answerAfter({ B: 5000 });
    const flowId = await openFlow('Chain reloaded while generating', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    await click('A', '.chain-btn');
    await waitUntilSent('B');
    await reloadPage();
    await eventually(
      () => toastText(app),
      (text) => text?.trim() === "1 node's run was interrupted",
      10000,
      'the interrupted run told',
    );
    await app.driver.wait(until.elementLocated(nodeLocator('B')), 10000);
    await eventually(() => generationsOf('B')[0]?.answeredAt, Boolean, 15000, 'the stand-in answered B');
    assert.equal((await app.driver.findElements(By.css('.stop-button'))).length, 0);
    for (const id of ['A', 'B', 'C']) assert.notEqual(await title(id), 'Executing...', id);
    // Once the page has been through the host again after B's answer, C is still not asked.
    const stored = await storedDocument(app, flowId);
    assert.equal(generationsOf('C').length, 0);
    assert.deepEqual(
      stored.slice(0, 3).map((element) => element.data.response),
      ['Answer A', '', ''],
    );
  });

  test('the editor left and entered again while an answer is on its way shows the node running until it lands', async () => {
    answerAfter({ A: 6000 });
    const flowId = await openFlow('Entered again while generating', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A', response: 'old answer A' }),
    ]);
    await click('A', '.execute-btn');
    await waitUntilSent('A');
    await app.driver.findElement(buttonByText('Back to Sessions')).click();
    await app.driver.wait(until.elementLocated(buttonByText('New Session')), 10000);
    await openSession(app, 'Entered again while generating');
    await app.driver.wait(until.elementLocated(nodeLocator('A')), 10000);
    assert.deepEqual(await shown('A'), { title: 'Executing...', answer: 'Executing...', enabled: false });
    assert.equal((await (await executeButton('A')).getText()).trim(), 'Running...');
    await screenshot(app, 'run-entered-again');

    await eventually(
      () => answer('A'),
      (text) => text === 'Answer A',
      15000,
      'the answer drawn',
    );
    await eventually(
      () => shown('A'),
      (now) => now.title !== 'Executing...' && now.enabled,
      5000,
      'A idle',
    );
    assert.equal(generationsOf('A').length, 1);
    await eventually(
      () => storedDocument(app, flowId),
      (elements) => elements[0].data.response === 'Answer A',
      10000,
      'the answer stored',
    );
  });

  test("a chain's end tells its message for its time; the save after it says nothing", async () => {
    answerAfter();
    const flowId = await openFlow('Chain end told', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    // Every message the toast shows and when, with null when it goes.
    await app.driver.executeScript(`
      window.__shownToasts = [];
      let last;
      new MutationObserver(() => {
        const text = document.querySelector('.toast-container .toast-message')?.textContent.trim() ?? null;
        if (text !== last) window.__shownToasts.push({ text, at: performance.now() });
        last = text;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const seen = () => app.driver.executeScript('return window.__shownToasts');
    await click('A', '.chain-btn');
    await eventually(
      seen,
      (list) => list.some((toast) => toast.text === 'Chain complete'),
      20000,
      'Chain complete shown',
    );
    await eventually(
      () => storedDocument(app, flowId),
      (elements) => ['A', 'B', 'C'].every((id, at) => elements[at].data.response === `Answer ${id}`),
      10000,
      'every answer stored',
    );
    // Until no message is shown after it.
    const list = await eventually(
      seen,
      (now) => now.at(-1).text === null && now.findIndex((toast) => toast.text === 'Chain complete') < now.length - 1,
      10000,
      'the end message gone',
    );
    const at = list.findIndex((toast) => toast.text === 'Chain complete');
    const after = list.slice(at + 1);
    assert.deepEqual(
      after.map((toast) => toast.text),
      [null],
      `after the end: ${JSON.stringify(after)}`,
    );
    const stayed = after[0].at - list[at].at;
    assert.ok(stayed >= 1400, `"Chain complete" stayed ${Math.round(stayed)} ms`);
  });
});
