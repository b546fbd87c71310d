// Nothing acknowledged is lost: the program killed outright while it saves 1 MB documents, and a
// storm of concurrent page calls of every kind.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from './lib/app.js';
import { programPid } from './lib/native.js';

const run = promisify(execFile);

// The document saved under `id`; the page builds the same text from the same source.
const documentSource = `(id, size) => JSON.stringify({ id, nodes: [], edges: [], pad: 'x'.repeat(size) })`;
const documentFor = eval(documentSource);
const sha = (text) => crypto.createHash('sha3-256').update(text).digest('hex');

// The integrity check and every stored flow's digest, read with SQLite's own shell.
async function readDatabase(home) {
  const sql = 'PRAGMA integrity_check; SELECT id, lower(hex(sha3(data, 256))) FROM flows;';
  const { stdout } = await run('sqlite3', ['-separator', ' ', path.join(home, '.vesper', 'vesper.db'), sql], {
    maxBuffer: 1 << 24,
  });
  const [integrity, ...rows] = stdout.trim().split('\n');
  return { integrity, flows: new Map(rows.map((line) => line.split(' '))) };
}

// Saves documents one after another from the page and kills the program at a random moment after
// the first acknowledged save, while the next ones are in flight; `acknowledged` gets each id
// whose save was answered, with its document's digest.
async function saveUntilKilled(app, round, size, acknowledged) {
  const pid = await programPid(app);
  let killed = false;
  let killer = null;
  const kill = async () => {
    await sleep(100 + Math.floor(Math.random() * 600));
    killed = true;
    process.kill(pid, 'SIGKILL');
  };
  for (let i = 0; !killed; i += 1) {
    const id = `round${round}-${i}`;
    let reply;
    try {
      reply = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const data = (${documentSource})(arguments[0], arguments[1]);
         window.__HOST_INTERNALS__.invoke('save_flow', { id: arguments[0], name: arguments[0], data })
           .then(() => done(true), (error) => done(String(error)));`,
        id,
        size,
      );
    } catch {
      break; // the program is gone
    }
    assert.equal(reply, true, `save of ${id}`);
    acknowledged.set(id, sha(documentFor(id, size)));
    killer ??= kill();
  }
  await killer;
}

describe('durability', () => {
  test('kill -9 during 1 MB saves, ten rounds on one home: the database is sound and every acknowledged flow intact', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-crash-'));
    const size = 1 << 20;
    const acknowledged = new Map();
    try {
      for (let round = 0; round < 10; round += 1) {
        const app = await startApp({ home });
        try {
          await saveUntilKilled(app, round, size, acknowledged);
        } finally {
          await app.stop();
        }
        const db = await readDatabase(home);
        assert.equal(db.integrity, 'ok', `round ${round}`);
        for (const [id, digest] of acknowledged) assert.equal(db.flows.get(id), digest, `round ${round}: flow ${id}`);
      }
      assert.ok(acknowledged.size >= 10, `only ${acknowledged.size} saves were acknowledged`);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  test('400 concurrent page calls of mixed commands: every flow and setting stored exactly', async () => {
    const app = await startApp();
    try {
      const started = Date.now();
      const result = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const make = ${documentSource};
         const invoke = window.__HOST_INTERNALS__.invoke;
         const calls = [];
         for (let i = 0; i < 400; i += 1) {
           const id = 'storm-' + i;
           switch (i % 8) {
             case 0: case 1: case 2: case 3:
               calls.push(invoke('save_flow', { id, name: id, data: make(id, 1000 + i * 37) }).then(() => 'saved'));
               break;
             case 4: calls.push(invoke('save_setting', { key: 'storm_' + i, value: 'v' + i }).then(() => 'set')); break;
             case 5: calls.push(invoke('get_all_flows_metadata', {}).then((list) => Array.isArray(list) ? 'listed' : 'bad')); break;
             case 6: calls.push(invoke('get_setting', { key: 'storm_missing' }).then((v) => v === null ? 'read' : 'bad')); break;
             default: calls.push(invoke('get_flow', { id: 'storm-none' }).then((v) => v === null ? 'read' : 'bad'));
           }
         }
         Promise.allSettled(calls).then((results) => done(results.map((r) => r.status === 'fulfilled' ? r.value : 'failed: ' + r.reason)));`,
      );
      const elapsed = Date.now() - started;
      assert.equal(result.length, 400);
      assert.deepEqual(
        result.filter((r) => !['saved', 'set', 'listed', 'read'].includes(r)),
        [],
      );
      assert.ok(elapsed < 60000, `the storm took ${elapsed} ms`);

      const checked = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const make = ${documentSource};
         const invoke = window.__HOST_INTERNALS__.invoke;
         const wrong = [];
         const checks = [];
         for (let i = 0; i < 400; i += 1) {
           const id = 'storm-' + i;
           if (i % 8 < 4) checks.push(invoke('get_flow', { id }).then((flow) => {
             if (!flow || flow.data !== make(id, 1000 + i * 37) || flow.name !== id) wrong.push(id);
           }));
           if (i % 8 === 4) checks.push(invoke('get_setting', { key: 'storm_' + i }).then((v) => {
             if (v !== 'v' + i) wrong.push('storm_' + i);
           }));
         }
         Promise.all(checks).then(() => done(wrong), (error) => done(['failed: ' + error]));`,
      );
      assert.deepEqual(checked, []);
      const listed = await app.invoke('get_all_flows_metadata', {});
      assert.equal(listed.value.filter((f) => f.id.startsWith('storm-')).length, 200);
    } finally {
      await app.stop();
    }
  });
});
