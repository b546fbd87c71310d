// Prompt nodes and chains in the real window: flows are stored beforehand through the program's
// own commands, opened from the Sessions page, and run by clicking the nodes' buttons. A loopback
// Ollama records every generation body; the cloud stand-in answers for the four cloud providers.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Key, until } from 'selenium-webdriver';

import { repoRoot, startApp } from './lib/app.js';
import {
  OLLAMA_MODEL as MODEL,
  edge,
  fitView,
  openStoredFlow,
  pointOllamaAt,
  promptNode,
  sourceNode,
} from './lib/chain.js';
import {
  buttonByText,
  eventually,
  goTo,
  nodeLocator as node,
  openSession,
  recordToasts,
  screenshot,
  storedDocument,
  textInNode,
  toastsSeen,
} from './lib/editor.js';
import { startFakeCloud } from './lib/fake-cloud.js';
import { startFakeOllama } from './fake-ollama.js';

// The last line of a prompt names the node it came from: "Prompt A" is answered "Answer A".
const nodeOfPrompt = (prompt) => /Prompt (\w+)$/.exec(prompt ?? '')?.[1] ?? '?';

async function openFlow(app, name, elements) {
  // The Sessions page lists the flows when it is entered; a case that ended there leaves it.
  await goTo(app, '/');
  const id = await openStoredFlow(app, name, elements);
  await recordToasts(app);
  return id;
}

const toasts = async (app) => (await toastsSeen(app)).map((text) => text.trim());

async function inNode(app, id, css) {
  return app.driver.findElement(node(id)).findElement(By.css(css));
}
async function clickIn(app, id, css) {
  const element = await inNode(app, id, css);
  await app.driver.wait(until.elementIsEnabled(element), 10000, `${css} of ${id} stayed disabled`);
  await element.click();
}
const buttonIn = (app, id, text) =>
  app.driver.findElement(node(id)).findElement(By.xpath(`.//button[normalize-space(.)=${JSON.stringify(text)}]`));

// A node that answers again draws its text anew: the text is then found again.
const nodeText = textInNode;
const title = (app, id) => nodeText(app, id, '.node-title');
const answer = (app, id) => nodeText(app, id, '.response-text');

async function waitForTitle(app, id, want, timeout = 20000) {
  return eventually(
    () => title(app, id),
    (text) => text === want,
    timeout,
    `title of ${id} = ${want}`,
  );
}

async function chooseProvider(app, id, value) {
  const select = await inNode(app, id, '.provider-section > label select');
  await select.findElement(By.css(`option[value="${value}"]`)).click();
}

// Answers by prompt: "Prompt X" is answered "Answer X" after `delays[X]` ms (none when absent).
function answerWithDelays(ollama, delays = {}) {
  ollama.forget();
  ollama.answer((body) => ({
    text: `Answer ${nodeOfPrompt(body.prompt)}`,
    delayMs: delays[nodeOfPrompt(body.prompt)] ?? 0,
  }));
}

const sent = (ollama) => ollama.generations().map((body) => nodeOfPrompt(body.prompt));

async function waitUntilSent(ollama, id, count = 1) {
  await eventually(
    () => sent(ollama).filter((name) => name === id).length,
    (seen) => seen >= count,
    15000,
    `${id} requested`,
  );
}

async function backToSessions(app) {
  await app.driver.findElement(buttonByText('Back to Sessions')).click();
  await app.driver.wait(until.elementLocated(buttonByText('New Session')), 10000);
}

const stopShown = async (app) => (await app.driver.findElements(By.css('.stop-button'))).length > 0;

async function storedNodes(app, flowId) {
  const elements = await storedDocument(app, flowId);
  return Object.fromEntries(elements.filter((element) => element.position).map((element) => [element.id, element]));
}

describe('prompt nodes and chains', () => {
  let app;
  let ollama;
  let cloud;
  before(async () => {
    ollama = await startFakeOllama();
    cloud = await startFakeCloud();
    app = await startApp({ env: cloud.env });
    await pointOllamaAt(app, ollama.address);
  });
  after(async () => {
    if (process.env.CHAIN_OUTPUT) fs.writeFileSync(process.env.CHAIN_OUTPUT, app?.output() ?? '');
    await app?.stop();
    await ollama?.close();
    await cloud?.close();
  });

  test('Execute Chain runs the node and everything below it once, in order, and stores every answer', async () => {
    ollama.forget();
    ollama.answer((body) => ({
      text: `Answer ${nodeOfPrompt(body.prompt)}`,
      delayMs: nodeOfPrompt(body.prompt) === 'A' ? 1500 : 0,
    }));
    const flowId = await openFlow(app, 'Chain of three', [
      sourceNode('S', 0, 0, 'Facts about the sky'),
      promptNode('A', 600, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 1500, 0, { promptTemplate: 'Prompt B', response: 'old answer B' }),
      promptNode('C', 2400, 0, { promptTemplate: 'Prompt C', response: 'old answer C' }),
      edge('S', 'A'),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    assert.equal(await answer(app, 'B'), 'old answer B');
    await clickIn(app, 'A', '.chain-btn');

    await waitForTitle(app, 'A', 'Executing...');
    assert.equal(await answer(app, 'B'), null, 'B is emptied when the chain starts');
    assert.equal(await answer(app, 'C'), null, 'C is emptied when the chain starts');
    assert.equal(await app.driver.findElement(By.css('.stop-button')).isDisplayed(), true);
    await screenshot(app, 'chain-running');

    await eventually(
      () => answer(app, 'C'),
      (text) => text === 'Answer C',
      20000,
      'C answered',
    );
    assert.deepEqual(
      ollama.generations().map(({ model, prompt }) => ({ model, prompt })),
      [
        { model: MODEL, prompt: 'Context Source 1:\nFacts about the sky\n\nCurrent prompt:\nPrompt A' },
        { model: MODEL, prompt: 'Context Source 1:\nAnswer A\n\nCurrent prompt:\nPrompt B' },
        { model: MODEL, prompt: 'Context Source 1:\nAnswer B\n\nCurrent prompt:\nPrompt C' },
      ],
    );
    await eventually(
      () => toasts(app),
      (seen) => seen.includes('Chain complete'),
      5000,
      'Chain complete shown',
    );
    assert.ok((await toasts(app)).includes('Execution complete'));
    assert.equal((await app.driver.findElements(By.css('.stop-button'))).length, 0);

    const stored = await eventually(
      () => storedNodes(app, flowId),
      (nodes) => ['A', 'B', 'C'].every((id) => nodes[id].data.response === `Answer ${id}`),
      10000,
      'every answer stored',
    );
    for (const id of ['A', 'B', 'C']) {
      assert.deepEqual(Object.keys(stored[id]), ['id', 'type', 'position', 'data']);
      assert.deepEqual(Object.keys(stored[id].data), [
        'promptTemplate',
        'response',
        'responseDetails',
        'isImage',
        'label',
        'modelProvider',
        'selectedModel',
        'modelConfig',
      ]);
      assert.equal(stored[id].data.responseDetails.provider, 'ollama');
      assert.equal(stored[id].data.responseDetails.model, MODEL);
    }
    assert.equal(ollama.generations().length, 3);
  });

  test('a failed node: what it feeds is not run and gets no error text, the other branch runs, the end says so', async () => {
    ollama.forget();
    ollama.answer((body) =>
      nodeOfPrompt(body.prompt) === 'B'
        ? { status: 500, error: 'model runner crashed' }
        : { text: `Answer ${nodeOfPrompt(body.prompt)}` },
    );
    const flowId = await openFlow(app, 'Failing branch', [
      promptNode('A', 0, 300, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 900, 700, { promptTemplate: 'Prompt C', response: 'old answer C' }),
      promptNode('D', 1800, 0, { promptTemplate: 'Prompt D', response: 'old answer D' }),
      edge('A', 'B'),
      edge('A', 'C'),
      edge('B', 'D'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await waitForTitle(app, 'B', 'Error', 30000);
    const error = await answer(app, 'B');
    assert.match(error, /^Error: /);
    assert.equal(await (await inNode(app, 'B', '.status-circle')).getAttribute('title'), error);
    await eventually(
      () => toasts(app),
      (seen) => seen.includes('Chain finished: 1 node failed, 1 node not run'),
      20000,
      'the failure named at the end',
    );
    const shown = await app.driver.findElement(By.css('.toast-container'));
    assert.match(await shown.getAttribute('class'), /\berror\b/);
    assert.equal(
      await shown.findElement(By.css('.toast-message')).getAttribute('textContent'),
      'Chain finished: 1 node failed, 1 node not run',
    );
    await screenshot(app, 'chain-failed-node');
    assert.equal((await toasts(app)).includes('Chain complete'), false);
    assert.equal(await answer(app, 'C'), 'Answer C');
    assert.equal(await answer(app, 'D'), null, 'D stays as the chain start left it');

    // The interface tries a failing generation three times before it gives up.
    assert.deepEqual(
      ollama.generations().map((body) => nodeOfPrompt(body.prompt)),
      ['A', 'B', 'B', 'B', 'C'],
    );
    for (const { prompt } of ollama.generations()) assert.equal(prompt.includes('Error:'), false, prompt);
    const stored = await eventually(
      () => storedNodes(app, flowId),
      (nodes) => nodes.C.data.response === 'Answer C',
      10000,
      'C stored',
    );
    assert.equal(stored.B.data.response, error);
    assert.equal(stored.D.data.response, '');
  });

  test('Stop Execution while a node generates: its answer is stored and the next never starts', async () => {
    ollama.forget();
    ollama.answer((body) => ({
      text: `Answer ${nodeOfPrompt(body.prompt)}`,
      delayMs: nodeOfPrompt(body.prompt) === 'B' ? 2500 : 0,
    }));
    const flowId = await openFlow(app, 'Stopped chain', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await eventually(
      () => ollama.generations().length,
      (count) => count === 2,
      15000,
      'B requested',
    );
    await app.driver.findElement(By.css('.stop-button')).click();
    await eventually(
      () => answer(app, 'B'),
      (text) => text === 'Answer B',
      15000,
      'B answered',
    );
    await eventually(
      () => toasts(app),
      (seen) => seen.includes('Chain complete'),
      5000,
      'Chain complete shown',
    );
    await sleep(1000);
    assert.deepEqual(
      ollama.generations().map((body) => nodeOfPrompt(body.prompt)),
      ['A', 'B'],
    );
    assert.equal(await answer(app, 'C'), null);
    await eventually(
      () => storedNodes(app, flowId),
      (nodes) => nodes.B.data.response === 'Answer B' && nodes.C.data.response === '',
      10000,
      'B stored and C empty',
    );
  });

  test('an answer that arrives after Back to Sessions is stored, and the reopened node shows it', async () => {
    answerWithDelays(ollama, { P: 1500 });
    const flowId = await openFlow(app, 'Left while answering', [
      promptNode('P', 0, 0, { promptTemplate: 'Prompt P', response: 'old answer P' }),
    ]);
    await clickIn(app, 'P', '.execute-btn');
    await waitUntilSent(ollama, 'P');
    await backToSessions(app);
    await eventually(
      () => storedNodes(app, flowId),
      (nodes) => nodes.P.data.response === 'Answer P',
      10000,
      'the late answer stored',
    );
    await openSession(app, 'Left while answering');
    await eventually(
      () => answer(app, 'P'),
      (text) => text === 'Answer P',
      10000,
      'the reopened node shows the late answer',
    );
  });

  test('leaving ends the chain before its next node; the flow opened again takes the answer and keeps it', async () => {
    answerWithDelays(ollama, { B: 2000 });
    const flowId = await openFlow(app, 'Left during a chain', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B', response: 'old answer B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      promptNode('D', 2700, 0, { promptTemplate: 'Prompt D' }),
      edge('A', 'B'),
      edge('B', 'C'),
      edge('C', 'D'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await waitUntilSent(ollama, 'B');
    await backToSessions(app);
    await openSession(app, 'Left during a chain');
    await app.driver.wait(until.elementLocated(node('B')), 10000);
    await eventually(
      () => answer(app, 'B'),
      (text) => text === 'Answer B',
      10000,
      'the open canvas shows the answer that arrived',
    );
    // A change in the new canvas saves its document, which holds the answer.
    await app.driver.findElement(buttonByText('Add Node')).click();
    await eventually(
      () => storedDocument(app, flowId),
      (elements) => elements.filter((element) => element.position).length === 5,
      10000,
      'the added node stored',
    );
    const stored = await storedNodes(app, flowId);
    assert.equal(stored.B.data.response, 'Answer B');
    assert.equal(stored.C.data.response, '');
    await sleep(500);
    assert.deepEqual(sent(ollama), ['A', 'B']);
    const seen = await toasts(app);
    assert.equal(
      seen.some((text) => text.startsWith('Chain finished')),
      false,
      seen.join(' | '),
    );
    assert.equal(seen.includes('Chain complete'), false);
  });

  test('Stop holds although a chain is started elsewhere afterwards', async () => {
    answerWithDelays(ollama, { B: 1500 });
    await openFlow(app, 'Stop, then another chain', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      promptNode('X', 0, 800, { promptTemplate: 'Prompt X' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await waitUntilSent(ollama, 'B');
    await app.driver.findElement(By.css('.stop-button')).click();
    await clickIn(app, 'X', '.chain-btn');
    await eventually(
      () => answer(app, 'B'),
      (text) => text === 'Answer B',
      10000,
      'B answered',
    );
    await sleep(500);
    assert.deepEqual(sent(ollama), ['A', 'B', 'X']);
    assert.equal(await answer(app, 'C'), null);
  });

  test('Stop holds for a chain whose start node was deleted', async () => {
    answerWithDelays(ollama, { B: 1500 });
    await openFlow(app, 'Start node deleted', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await waitUntilSent(ollama, 'B');
    await clickIn(app, 'A', '.delete-button');
    await app.driver.wait(async () => (await app.driver.findElements(node('A'))).length === 0, 5000);
    await app.driver.findElement(By.css('.stop-button')).click();
    await eventually(
      () => answer(app, 'B'),
      (text) => text === 'Answer B',
      10000,
      'B answered',
    );
    await sleep(500);
    assert.deepEqual(sent(ollama), ['A', 'B']);
    assert.equal(await answer(app, 'C'), null);
  });

  test('Execute Chain again on a node whose chain runs does nothing; Stop shows until it is pressed', async () => {
    answerWithDelays(ollama, { B: 1500 });
    await openFlow(app, 'Chain started twice', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      edge('A', 'B'),
      edge('B', 'C'),
    ]);
    await clickIn(app, 'A', '.chain-btn');
    await waitUntilSent(ollama, 'B');
    await clickIn(app, 'A', '.chain-btn');
    await sleep(500);
    assert.equal(await stopShown(app), true, 'Stop Execution shows while B runs');
    assert.deepEqual(sent(ollama), ['A', 'B']);
    await app.driver.findElement(By.css('.stop-button')).click();
    assert.equal(await stopShown(app), false);
    await eventually(
      () => answer(app, 'B'),
      (text) => text === 'Answer B',
      10000,
      'B answered',
    );
    await sleep(500);
    assert.deepEqual(sent(ollama), ['A', 'B']);
    assert.equal(await answer(app, 'C'), null);
  });

  test('a chain sends each node once, whatever chain the nodes it runs last ran', async () => {
    answerWithDelays(ollama, { B: 1500 });
    await openFlow(app, 'Each node once', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('D', 1800, 0, { promptTemplate: 'Prompt D' }),
      promptNode('E', 2700, 0, { promptTemplate: 'Prompt E' }),
      edge('A', 'B'),
      edge('B', 'D'),
      edge('D', 'E'),
    ]);
    // A chain from B, stopped while B runs.
    await clickIn(app, 'B', '.chain-btn');
    await waitUntilSent(ollama, 'B');
    await app.driver.findElement(By.css('.stop-button')).click();
    await waitForTitle(app, 'B', 'Ollama');
    await eventually(
      () => stopShown(app),
      (shown) => !shown,
      5000,
      'the stopped chain ended',
    );
    answerWithDelays(ollama);
    await clickIn(app, 'A', '.chain-btn');
    await eventually(
      () => answer(app, 'E'),
      (text) => text === 'Answer E',
      15000,
      'E answered',
    );
    await sleep(500);
    assert.deepEqual(sent(ollama), ['A', 'B', 'D', 'E']);
  });

  test('the end of a chain tells the nodes it emptied and did not run', async () => {
    ollama.forget();
    ollama.answer((body) => {
      const id = nodeOfPrompt(body.prompt);
      return { text: id === 'E' ? '' : `Answer ${id}`, delayMs: id === 'N' ? 2000 : 0 };
    });
    await openFlow(app, 'Left undone', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      // B and C feed each other: neither is ever ready.
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B', response: 'old answer B' }),
      promptNode('C', 1800, 0, { promptTemplate: 'Prompt C' }),
      // E answers an empty text, which feeds F nothing.
      promptNode('E', 900, 700, { promptTemplate: 'Prompt E' }),
      promptNode('F', 1800, 700, { promptTemplate: 'Prompt F' }),
      // N is running on its own when the chain reaches it; M is below it.
      promptNode('N', 900, 1400, { promptTemplate: 'Prompt N' }),
      promptNode('M', 1800, 1400, { promptTemplate: 'Prompt M' }),
      edge('A', 'B'),
      edge('B', 'C'),
      edge('C', 'B'),
      edge('A', 'E'),
      edge('E', 'F'),
      edge('A', 'N'),
      edge('N', 'M'),
    ]);
    await clickIn(app, 'N', '.execute-btn');
    await waitUntilSent(ollama, 'N');
    await clickIn(app, 'A', '.chain-btn');
    await eventually(
      () => toasts(app),
      (seen) => seen.some((text) => text.startsWith('Chain ')),
      10000,
      'the chain ended',
    );
    assert.ok((await toasts(app)).includes('Chain finished: 5 nodes not run'), (await toasts(app)).join(' | '));
    const shown = await app.driver.findElement(By.css('.toast-container'));
    assert.match(await shown.getAttribute('class'), /\berror\b/);
    await screenshot(app, 'chain-left-undone');
    await eventually(
      () => answer(app, 'N'),
      (text) => text === 'Answer N',
      10000,
      'N answered its own run',
    );
    await sleep(500);
    assert.deepEqual(sent(ollama), ['N', 'A', 'E']);
    assert.equal(await answer(app, 'B'), null);
  });

  test('Execute runs one node; a chain runs a node fed by a source node and the chain, with both texts', async () => {
    ollama.forget();
    ollama.answer((body) => ({ text: `Answer ${nodeOfPrompt(body.prompt)}` }));
    const flowId = await openFlow(app, 'Source fed', [
      sourceNode('S', 0, 600, 'Pasted text'),
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      promptNode('N', 900, 600, { promptTemplate: 'Prompt N', response: 'old answer N' }),
      edge('S', 'A'),
      edge('A', 'B'),
      edge('A', 'N'),
      edge('S', 'N'),
    ]);
    await clickIn(app, 'A', '.execute-btn');
    await eventually(
      () => answer(app, 'A'),
      (text) => text === 'Answer A',
      15000,
      'A answered',
    );
    await sleep(500);
    assert.deepEqual(
      ollama.generations().map((body) => nodeOfPrompt(body.prompt)),
      ['A'],
    );

    await clickIn(app, 'A', '.chain-btn');
    await eventually(
      () => toasts(app),
      (seen) => seen.includes('Chain complete'),
      15000,
      'Chain complete shown',
    );
    assert.deepEqual(
      ollama.generations().map((body) => nodeOfPrompt(body.prompt)),
      ['A', 'A', 'B', 'N'],
    );
    // Canvas node order: the source comes before A, whichever edge was drawn first.
    assert.equal(
      ollama.generations()[3].prompt,
      'Context Source 1:\nPasted text\n\nContext Source 2:\nAnswer A\n\nCurrent prompt:\nPrompt N',
    );
    assert.equal(await answer(app, 'N'), 'Answer N');
    await eventually(
      () => storedNodes(app, flowId),
      (nodes) => nodes.N.data.response === 'Answer N',
      10000,
      'N stored',
    );
  });

  test('a think block shows under "Thinking Process" and Copy copies only the answer', async () => {
    ollama.forget();
    ollama.answer({ text: '<think>\nFirst list the colours, then pick one.\n</think>\n\nThe sky is blue.' });
    await openFlow(app, 'Thinking', [promptNode('T', 0, 0, { promptTemplate: 'Prompt T' })]);
    await clickIn(app, 'T', '.execute-btn');
    await eventually(
      () => answer(app, 'T'),
      (text) => text === 'The sky is blue.',
      15000,
      'T answered',
    );
    await fitView(app);
    const toggle = await inNode(app, 'T', '.thinking .section-toggle');
    assert.equal((await toggle.getAttribute('textContent')).trim(), '▶ Thinking Process');
    await toggle.click();
    await fitView(app);
    assert.equal(await nodeText(app, 'T', '.thinking-text'), 'First list the colours, then pick one.');
    await screenshot(app, 'think-block');

    await clickIn(app, 'T', '.copy-btn');
    await eventually(
      () => nodeText(app, 'T', '.copy-btn'),
      (text) => text === '✓ Copied',
      3000,
      'Copied shown',
    );
    // Paste into a field of its own, as a user would into any other program.
    await app.driver.executeScript(
      "const t = document.createElement('textarea'); t.id = 'paste-target'; document.body.appendChild(t); t.focus();",
    );
    await app.driver.findElement(By.id('paste-target')).sendKeys(Key.chord(Key.CONTROL, 'v'));
    const pasted = await app.driver.executeScript(
      "const t = document.getElementById('paste-target'); const v = t.value; t.remove(); return v;",
    );
    assert.equal(pasted, 'The sky is blue.');
  });

  test('the temperature is stored in modelConfig; Save puts the node in the library, which places it again', async () => {
    const flowId = await openFlow(app, 'Library', [
      promptNode('L', 0, 0, { label: 'Haiku maker', promptTemplate: 'Prompt L', response: 'An earlier answer' }),
    ]);
    await clickIn(app, 'L', '.advanced-settings .section-toggle');
    await fitView(app);
    const slider = await inNode(app, 'L', 'input[type=range]');
    for (let i = 0; i < 7; i++) await slider.sendKeys(Key.ARROW_RIGHT);
    assert.equal(await nodeText(app, 'L', '.temperature-value'), '1.4');
    await eventually(
      () => storedNodes(app, flowId),
      (nodes) => nodes.L.data.modelConfig.temperature === 1.4,
      10000,
      'temperature stored',
    );

    await (await buttonIn(app, 'L', 'Save')).click();
    await eventually(
      () => toasts(app),
      (seen) => seen.includes('Prompt saved'),
      10000,
      'Prompt saved shown',
    );
    await app.driver.findElement(By.xpath("//button[normalize-space(.)='Prompt Library']")).click();
    const first = await app.driver.wait(until.elementLocated(By.css('.prompt-item .prompt-name')), 10000);
    assert.equal((await first.getAttribute('textContent')).trim(), 'Haiku maker');
    await app.driver
      .findElement(By.xpath("(//*[contains(@class,'prompt-item')])[1]//button[normalize-space(.)='Add to Flow']"))
      .click();
    const placed = await eventually(
      async () => Object.values(await storedNodes(app, flowId)).filter((n) => n.id !== 'L'),
      (nodes) => nodes.length === 1,
      10000,
      'library node stored',
    );
    assert.deepEqual(
      [placed[0].data.label, placed[0].data.promptTemplate, placed[0].data.modelProvider, placed[0].data.selectedModel],
      ['Haiku maker', 'Prompt L', 'ollama', MODEL],
    );
    assert.deepEqual(placed[0].data.modelConfig, {
      temperature: 1.4,
      maxTokens: 1000,
      topP: 1,
      frequencyPenalty: 0,
      presencePenalty: 0,
    });
    await app.driver.wait(until.elementLocated(node(placed[0].id)), 5000);
  });

  test('OpenAI without a stored key: choosing it shows the missing-key error as the answer', async () => {
    await openFlow(app, 'No key', [promptNode('K', 0, 0, { promptTemplate: 'Prompt K' })]);
    await chooseProvider(app, 'K', 'openai');
    await eventually(
      () => answer(app, 'K'),
      (text) => text === 'Error: OpenAI API key not found. Please add your API key in Settings.',
      10000,
      'missing-key error shown',
    );
    assert.equal(await title(app, 'K'), 'Error');
  });

  test('gpt-image-1: the verification notice, then a picture that downloads as a PNG', async () => {
    assert.equal((await app.invoke('save_setting', { key: 'openai_api_key', value: 'sk-e2e-openai' })).ok, true);
    cloud.reset();
    cloud.answer('openai', { verification: true });
    await openFlow(app, 'Image', [
      promptNode('I', 0, 0, {
        promptTemplate: 'Prompt I',
        modelProvider: 'openai',
        selectedModel: 'gpt-image-1',
        isImage: true,
      }),
    ]);
    await clickIn(app, 'I', '.execute-btn');
    const notice = await app.driver.wait(
      until.elementLocated(By.xpath("//*[contains(normalize-space(.), 'Follow these steps:')]")),
      20000,
    );
    assert.equal(await notice.isDisplayed(), true);
    await eventually(
      () => title(app, 'I'),
      (text) => text === 'Error',
      10000,
      'image node failed',
    );
    assert.match(await answer(app, 'I'), /^Error: OpenAI Error: OpenAI Account Verification Required: /);
    await screenshot(app, 'verification-notice');
    await app.driver.findElement(By.xpath("//button[normalize-space(.)='Close']")).click();

    cloud.reset();
    const picture = fs.readFileSync(path.join(repoRoot, 'icons', '128x128.png'));
    cloud.answer('openai', { image: picture.toString('base64') });
    await clickIn(app, 'I', '.execute-btn');
    const image = await app.driver.wait(
      until.elementLocated(By.css(`.vue-flow__node[data-id="I"] img.response-image`)),
      20000,
    );
    await app.driver.wait(() => app.driver.executeScript('return arguments[0].naturalWidth > 0', image), 5000);
    await fitView(app);
    await screenshot(app, 'image-answer');

    const downloads = path.join(app.home, 'Downloads');
    const before = new Set(fs.existsSync(downloads) ? fs.readdirSync(downloads) : []);
    await (await buttonIn(app, 'I', '↓ Download')).click();
    const file = await eventually(
      () => (fs.existsSync(downloads) ? fs.readdirSync(downloads).filter((name) => !before.has(name)) : []),
      (names) => names.length === 1 && fs.statSync(path.join(downloads, names[0])).size > 0,
      10000,
      'a new file in Downloads',
    );
    const bytes = fs.readFileSync(path.join(downloads, file[0]));
    assert.deepEqual(bytes, picture);
  });

  const cloudCases = [
    {
      provider: 'anthropic',
      model: 'claude-3-5-haiku-20241022',
      key: 'anthropic_api_key',
      text: 'Hello from the fake Anthropic',
    },
    { provider: 'gemini', model: 'gemini-1.5-flash', key: 'gemini_api_key', text: 'Hello from the fake Gemini' },
    {
      provider: 'perplexity',
      model: 'sonar',
      key: 'perplexity_api_key',
      citations: ['https://example.org/sky', 'https://example.org/blue'],
      text:
        'Hello from the fake Perplexity\n\n<sources>\nSources found: 2\n' +
        '[1] \n    URL: https://example.org/sky\n    \n\n[2] \n    URL: https://example.org/blue\n    \n</sources>',
    },
  ];
  for (const { provider, model, key, text, citations } of cloudCases) {
    test(`one text run through ${provider}`, async () => {
      assert.equal((await app.invoke('save_setting', { key, value: `sk-e2e-${provider}` })).ok, true);
      cloud.reset();
      if (citations) cloud.answer(provider, { citations });
      await openFlow(app, `Run ${provider}`, [
        promptNode('P', 0, 0, { promptTemplate: 'Prompt P', modelProvider: provider, selectedModel: model }),
      ]);
      await clickIn(app, 'P', '.execute-btn');
      const shown = await eventually(
        () => answer(app, 'P'),
        (value) => value !== null && value !== 'Executing...',
        20000,
        `${provider} answered`,
      );
      assert.equal(shown, text);
      assert.equal(cloud.requestsOf(provider).length, 1);
    });
  }
});
