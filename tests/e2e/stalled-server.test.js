// An Ollama server that goes quiet ends the page's call: a generation whose answer stops
// arriving shows its error in the node and gives the buttons back, and a status check or models
// list it never answers ends. The bounds are shortened through the environment.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { openStoredFlow, pointOllamaAt, promptNode } from './lib/chain.js';
import { eventually, findInNode, screenshot, textInNode } from './lib/editor.js';
import { startFakeOllama } from './fake-ollama.js';

const BOUND_MS = 1500;

describe('a quiet Ollama server', () => {
  let app;
  let ollama;
  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp({
      env: { COBALT_SILENT_SERVER_MS: String(BOUND_MS), COBALT_STALLED_BODY_MS: String(BOUND_MS) },
    });
    await pointOllamaAt(app, ollama.address);
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  const inNode = (css) => findInNode(app, 'P', css);
  const text = (css) => textInNode(app, 'P', css);

  test('a generation whose answer stops arriving shows its error and gives the buttons back', async () => {
    await openStoredFlow(app, 'Quiet', [promptNode('P', 100, 100, { promptTemplate: 'Hello' })]);
    await eventually(
      () => text('.status-text'),
      (t) => t === 'Ollama is connected and ready',
      20000,
      'ready',
    );
    ollama.answer({ stallAfter: 10 });
    const execute = await inNode('.execute-btn');
    await app.driver.wait(until.elementIsEnabled(execute), 10000);
    await execute.click();
    const shown = await eventually(
      () => text('.response-text'),
      (t) => t?.startsWith('Error:'),
      20000,
      'the error',
    );
    assert.match(shown, /no part of the response body came for 1500 ms/);
    await app.driver.wait(until.elementIsEnabled(await inNode('.execute-btn')), 5000);
    await screenshot(app, 'ollama-stalled-answer');

    // The next run, answered in full, goes through.
    ollama.answer({ text: 'Whole this time' });
    await (await inNode('.execute-btn')).click();
    await eventually(
      () => text('.response-text'),
      (t) => t === 'Whole this time',
      20000,
      'the next answer',
    );
  });

  test('a check or a models list that is never answered ends', async () => {
    ollama.stall('/api/version');
    ollama.stall('/api/tags');
    // Timed in the page: the driver may hand back the answers long after they came.
    const [checked, listed, took] = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const started = performance.now();
       const call = (cmd) =>
         window.__HOST_INTERNALS__.invoke(cmd, { address: arguments[0] }).then(
           (value) => ({ ok: true, value }),
           (error) => ({ ok: false, error }),
         );
       Promise.all([call('check_ollama'), call('list_ollama_models')]).then(([c, l]) =>
         done([c, l, performance.now() - started]),
       );`,
      ollama.address,
    );
    assert.equal(checked.value, 'unavailable');
    assert.equal(
      listed.error,
      `error sending request for url (${ollama.address}/api/tags): the server did not answer within 1500 ms`,
    );
    assert.ok(took < BOUND_MS * 4, `answered after ${took} ms`);
    ollama.stall('/api/version', false);
    ollama.stall('/api/tags', false);
  });
});
