// A long reply is pushed to the page ahead of its call's answer; it goes only to the document
// whose call it answers. Calls with answers of 2.5 MB in flight when the page reloads: the new
// page takes none of them and the host drops them, so the page's process does not keep them.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp } from './lib/app.js';
import { OLLAMA_MODEL, pointOllamaAt } from './lib/chain.js';
import { goTo } from './lib/editor.js';
import { programPid } from './lib/native.js';
import { waitFor } from './lib/page.js';
import { pageProcess, residentMb } from './lib/pageProcess.js';
import { startFakeOllama } from './fake-ollama.js';

const CALLS = 40;
const ANSWER = 'An answer of some length. '.repeat(100000); // 2.6 MB
const DROPPED = 'The reply of `generate_ollama_text` was dropped: the page that made the call has gone';

describe('pushed replies', () => {
  let app;
  let ollama;
  let release;

  before(async () => {
    ollama = await startFakeOllama();
    const held = new Promise((resolve) => (release = resolve));
    ollama.answer(() => ({ text: ANSWER, until: held }));
    app = await startApp();
    await pointOllamaAt(app, ollama.address);
    // A still page, so that nothing but the replies moves the page's memory.
    await goTo(app, '/help');
  });
  after(async () => {
    release?.();
    await app?.stop();
    await ollama?.close();
  });

  test('replies to the calls of a page that has gone are dropped, not kept by the next page', async () => {
    await app.driver.executeScript(
      `for (let i = 0; i < arguments[0]; i++)
         window.__HOST_INTERNALS__.invoke('generate_ollama_text', { address: arguments[1], model: arguments[2], prompt: 'p' + i }).catch(() => {});`,
      CALLS,
      ollama.address,
      OLLAMA_MODEL,
    );
    await waitFor(() => ollama.generations().length === CALLS, 'every generation at the server', 20000);
    await app.driver.navigate().refresh();
    await app.waitForPage();
    await goTo(app, '/help');
    const page = await pageProcess(await programPid(app));
    const before = residentMb(page);
    const from = app.output().length;
    const dropped = () => app.output().slice(from).split(DROPPED).length - 1;

    release();
    await waitFor(() => ollama.generationRecords().every((r) => r.answeredAt), 'every generation answered', 20000);
    // The old program pushed every reply into the new page, which kept it: 2.6 MB each.
    const grown = () => residentMb(page) - before;
    await waitFor(() => dropped() === CALLS || grown() > 50, `${CALLS} replies dropped`, 30000);
    assert.equal(dropped(), CALLS, `replies dropped; the page's process grew ${grown().toFixed(0)} MB`);
    assert.ok(grown() < 50, `the page's process grew ${grown().toFixed(0)} MB`);
  });

  test("the page's own long reply still comes by the push", async () => {
    const text = 'x'.repeat(1 << 20);
    assert.ok((await app.invoke('save_setting', { key: 'long', value: text })).ok);
    const got = await app.invoke('get_setting', { key: 'long' });
    assert.ok(got.ok, got.error);
    assert.equal(got.value, text);
    // A token that no call of the page waits for is not taken.
    assert.equal(await app.driver.executeScript("return window.__HOST_REPLY__('0'.repeat(32), 'text')"), false);
  });
});
