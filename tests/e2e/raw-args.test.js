// A call that carries one text raw after its arguments, and what the page is told about the host.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

import { startApp } from './lib/app.js';

const run = promisify(execFile);

// The stored bytes of a flow's document, read with SQLite's own shell.
async function storedBytes(home, id) {
  const { stdout } = await run(
    'sqlite3',
    [path.join(home, '.vesper', 'vesper.db'), `SELECT hex(data) FROM flows WHERE id = '${id}';`],
    { maxBuffer: 1 << 26 },
  );
  return Buffer.from(stdout.trim(), 'hex');
}

// One page call with a raw argument: { ok: true, value } or { ok: false, error }.
const invokeRaw = (app, cmd, args, raw) =>
  app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__HOST_INTERNALS__.invoke(arguments[0], arguments[1], arguments[2]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    cmd,
    args,
    raw,
  );

describe('raw arguments', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('the page is told that calls take a raw argument and how the view draws', async () => {
    const config = await app.driver.executeScript('return window.__HOST_PAGE_CONFIG__');
    assert.equal(config.rawArgs, true);
    assert.equal(typeof config.softwareDrawing, 'boolean');
  });

  test('a document sent raw is stored byte for byte', async () => {
    // Pretty-printed, so the text holds line feeds; with the escapes and characters that a second
    // JSON escape would rewrite.
    const data = JSON.stringify(
      {
        nodes: Array.from({ length: 300 }, (_, i) => ({
          id: `n${i}`,
          data: { prompt: `Grüße 世界 😀 "q" \\ \u2028 tab\t ${i}\n`, response: 'r'.repeat(3000) },
        })),
        edges: [],
      },
      null,
      2,
    );
    const saved = await invokeRaw(app, 'save_flow', { id: 'raw', name: 'Raw' }, { key: 'data', text: data });
    assert.deepEqual(saved, { ok: true, value: null });
    assert.ok((await storedBytes(app.home, 'raw')).equals(Buffer.from(data, 'utf8')));
    const flow = await app.invoke('get_flow', { id: 'raw' });
    assert.equal(flow.value.data, data);
  });

  test('a raw text that is not JSON is refused as a JSON argument is', async () => {
    const raw = await invokeRaw(app, 'save_flow', { id: 'bad', name: 'Bad' }, { key: 'data', text: '{"a":' });
    const plain = await app.invoke('save_flow', { id: 'bad', name: 'Bad', data: '{"a":' });
    assert.equal(raw.ok, false);
    assert.match(raw.error, /^Invalid JSON data in flow: /);
    assert.deepEqual(raw, plain);
    assert.equal((await app.invoke('get_flow', { id: 'bad' })).value, null);
  });

  const refused = [
    [
      'the key also among the arguments',
      { id: 'dup', name: 'Dup', data: '{}' },
      { key: 'data', text: '[]' },
      /also among/,
    ],
    ['a key that is not a name', { id: 'k', name: 'K' }, { key: 'da ta', text: '[]' }, /X-Raw-Arg/],
  ];
  for (const [why, args, raw, text] of refused) {
    test(`refused: ${why}`, async () => {
      const answer = await invokeRaw(app, 'save_flow', args, raw);
      assert.equal(answer.ok, false);
      assert.equal(answer.type, 'string');
      assert.ok(answer.error.startsWith('invalid args for command `save_flow`: '), answer.error);
      assert.match(answer.error, text);
      assert.equal((await app.invoke('get_flow', { id: args.id })).value, null);
    });
  }
});

describe('call bodies past the limit', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  // The page's own calls say how long their text is at least, by which the host refuses one past
  // the limit before reading it (the memory benchmark shows what that saves).
  test("the page's call with a text one byte past 256 MiB is refused and nothing is stored", async () => {
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const text = 'x'.repeat(arguments[0]);
       window.__HOST_INTERNALS__
         .invoke('save_flow', { id: 'huge', name: 'Huge' }, { key: 'data', text })
         .then(() => done('stored'), (error) => done(error));`,
      256 * 1024 * 1024 + 1,
    );
    assert.equal(
      answer,
      "invalid args for command `save_flow`: the call's body is larger than the limit of 268435456 bytes (256 MiB)",
    );
    assert.deepEqual(await app.invoke('get_flow', { id: 'huge' }), { ok: true, value: null });
  });

  test('a body one byte past 256 MiB is refused with the limit named, and the program goes on', async () => {
    // Timed in the page from the call on: making the body and handing the answer back to the
    // driver take long on a loaded machine and are not the host's.
    const { took, ...answer } = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const body = new Uint8Array(arguments[0]);
       const started = performance.now();
       const took = () => performance.now() - started;
       fetch('ipc://localhost/save_flow', { method: 'POST', body })
         .then(async (response) => ({ status: response.status, text: await response.text() }))
         .catch((error) => ({ status: 0, text: String(error) }))
         .then((answer) => done({ ...answer, took: took() }));`,
      256 * 1024 * 1024 + 1,
    );
    assert.equal(answer.status, 400);
    assert.equal(
      answer.text,
      "invalid args for command `save_flow`: the call's body is larger than the limit of 268435456 bytes (256 MiB)",
    );
    assert.ok(took < 20000, `took ${took} ms`);
    assert.deepEqual(await app.invoke('save_flow', { id: 'after', name: 'After', data: '{}' }), {
      ok: true,
      value: null,
    });
  });
});

describe('drawing forced', () => {
  const forced = [
    ['never', true],
    ['default', false],
  ];
  for (const [value, software] of forced) {
    test(`COBALT_RELAY_ACCELERATION=${value}: softwareDrawing is ${software}`, async () => {
      const app = await startApp({ env: { COBALT_RELAY_ACCELERATION: value } });
      try {
        const config = await app.driver.executeScript('return window.__HOST_PAGE_CONFIG__');
        assert.equal(config.softwareDrawing, software);
      } finally {
        await app.stop();
      }
    });
  }
});
