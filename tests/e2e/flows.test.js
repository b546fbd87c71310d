// Page calls of the database commands through the real call channel.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp } from './lib/app.js';

// Saves a flow whose document the page builds (about `size` bytes of JSON with multi-byte
// text), reads it back and compares in the page, so the document crosses the channel twice.
const roundTrip = `
  const [id, size, done] = arguments;
  const unit = JSON.stringify({ id: 'n', data: { prompt: 'Grüße, 世界 😀 "quoted" \\\\ back\\nline' } });
  const nodes = [];
  let length = 0;
  while (length < size) { nodes.push(JSON.parse(unit)); length += unit.length + 1; }
  const data = JSON.stringify({ nodes, edges: [], viewport: { x: 0, y: 0, zoom: 1 } });
  const invoke = window.__HOST_INTERNALS__.invoke;
  invoke('save_flow', { id, name: 'Flow ' + id, data })
    .then((saved) => invoke('get_flow', { id }).then((flow) => done({
      saved, same: flow.data === data, length: data.length, name: flow.name, id: flow.id,
      stamps: flow.created_at === flow.updated_at && Number.isInteger(flow.created_at),
    })))
    .catch((error) => done({ error }));`;

describe('flow commands from the page', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  for (const [label, size] of [
    ['small', 200],
    ['1 MB', 1024 * 1024],
  ]) {
    test(`save_flow then get_flow returns the document byte for byte (${label})`, async () => {
      const id = `flow-${size}`;
      const result = await app.driver.executeAsyncScript(roundTrip, id, size);
      assert.equal(result.error, undefined);
      assert.equal(result.saved, null);
      assert.equal(result.same, true);
      assert.ok(result.length >= size);
      assert.equal(result.id, id);
      assert.equal(result.name, `Flow ${id}`);
      assert.equal(result.stamps, true);
    });
  }

  test('get_flow of an unknown id is null', async () => {
    assert.deepEqual(await app.invoke('get_flow', { id: 'nobody' }), { ok: true, value: null });
  });

  test('a missing argument gets the host text and nothing is written', async () => {
    const answer = await app.invoke('save_flow', { id: 'no-name', data: '{}' });
    assert.deepEqual(answer, {
      ok: false,
      type: 'string',
      error: 'invalid args `name` for command `save_flow`: command save_flow missing required key name',
    });
    assert.deepEqual(await app.invoke('get_flow', { id: 'no-name' }), { ok: true, value: null });
  });

  test('a wrong argument type gets the reader text', async () => {
    const answer = await app.invoke('get_flow', { id: 5 });
    assert.equal(answer.ok, false);
    assert.equal(
      answer.error,
      'invalid args `id` for command `get_flow`: invalid type: integer `5`, expected a string',
    );
  });

  test('the database file is under the temporary HOME', async () => {
    const fs = await import('node:fs');
    assert.ok(fs.existsSync(`${app.home}/.vesper/vesper.db`));
  });
});
