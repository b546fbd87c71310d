// What an Ollama server sends costs the page in proportion to what a person can use of it: a
// long answer is drawn in part and stored whole, and an answer past a sane length ends in a
// short error in the node.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { fitView, openStoredFlow, pointOllamaAt, promptNode } from './lib/chain.js';
import { eventually, findInNode, screenshot, storedDocument, textInNode } from './lib/editor.js';
import { startFakeOllama } from './fake-ollama.js';

// What the answer box draws at most (the page's own figure).
const DRAWN = 1 << 13;

describe('long answers of an Ollama server', () => {
  let app;
  let ollama;
  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    await pointOllamaAt(app, ollama.address);
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  const inNode = (css) => findInNode(app, 'P', css);
  const text = (css) => textInNode(app, 'P', css);
  // The answer box's length and ends, without carrying megabytes back to the driver.
  const drawn = () =>
    app.driver.executeScript(`
      const box = document.querySelector('.vue-flow__node[data-id="P"] .response-text');
      const t = box ? box.textContent : '';
      return { length: t.length, start: t.slice(0, 20), end: t.slice(-20) };`);

  async function execute() {
    const button = await inNode('.execute-btn');
    await app.driver.wait(until.elementIsEnabled(button), 10000);
    await button.click();
  }

  test('an answer of 1 MiB is drawn up to 8 Ki characters with a note, and stored whole', async () => {
    const flowId = await openStoredFlow(app, 'Long', [promptNode('P', 100, 100, { promptTemplate: 'Go on' })]);
    await eventually(
      () => text('.status-text'),
      (t) => t === 'Ollama is connected and ready',
      20000,
      'ready',
    );
    const line = 'A line of a long answer, as a model writes it.\n';
    const long = 'Start. ' + line.repeat(Math.ceil((1 << 20) / line.length)).slice(0, (1 << 20) - 14) + ' The end.';
    ollama.answer({ text: long });
    await execute();
    const box = await eventually(drawn, (d) => d.length > 100, 30000, 'the answer drawn');
    assert.deepEqual(box, { length: DRAWN, start: long.slice(0, 20), end: long.slice(DRAWN - 20, DRAWN) });
    assert.equal(
      await text('.response-area .undrawn'),
      `… ${(long.length - DRAWN).toLocaleString('en-US')} more characters not shown; Copy copies the whole answer.`,
    );
    await fitView(app);
    await screenshot(app, 'ollama-long-answer');
    const stored = await eventually(
      async () => (await storedDocument(app, flowId)).find((n) => n.id === 'P').data.response,
      (response) => response.length === long.length,
      20000,
      'the whole answer stored',
    );
    assert.equal(stored, long);
  });

  test('a list of more models than any disk holds, and a number past a sane length, end in short errors', async () => {
    await openStoredFlow(app, 'Past', [promptNode('P', 100, 100, { promptTemplate: 'Count' })]);
    await eventually(
      () => text('.status-text'),
      (t) => t === 'Ollama is connected and ready',
      20000,
      'ready',
    );

    ollama.answer({ raw: `{"response":"ok","total_duration":1${'7'.repeat(1 << 20)}}` });
    await execute();
    assert.equal(
      await eventually(
        () => text('.response-text'),
        (t) => t?.startsWith('Error:'),
        30000,
        'the error',
      ),
      'Error: parse error at line 1, column 35: number longer than the limit of 100 characters',
    );

    ollama.listModels(Array.from({ length: 10001 }, (_, i) => ({ name: `model-${i}`, size: i })));
    await (await inNode('.refresh-btn')).click();
    assert.equal(
      await eventually(
        () => text('.status-text'),
        (t) => t !== 'Ollama is connected and ready',
        20000,
        'the list',
      ),
      'Error: the models list holds more than 10000 models',
    );
    assert.equal(
      await app.driver.executeScript(
        'return document.querySelectorAll(\'.vue-flow__node[data-id="P"] .provider-interface select option\').length',
      ),
      1,
    );
    await screenshot(app, 'ollama-past-limits');
  });
});
