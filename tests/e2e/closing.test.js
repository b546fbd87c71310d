// Closing the window with its close button: the page's before-close hook finishes its save before
// the program ends, and a page without a working hook closes as before.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from './lib/app.js';
import { askToClose } from './lib/x11.js';

const run = promisify(execFile);

async function programPid(app) {
  const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(app.driverPid)]);
  const pids = stdout.trim().split(/\s+/).filter(Boolean).map(Number);
  assert.equal(pids.length, 1, `children of the driver: ${stdout}`);
  return pids[0];
}

// Milliseconds until the process has ended (a zombie counts as ended); fails after `timeout`.
async function exitTime(pid, timeout) {
  const start = Date.now();
  for (;;) {
    try {
      const { stdout } = await run('ps', ['-o', 'stat=', '-p', String(pid)]);
      if (stdout.trim().startsWith('Z')) return Date.now() - start;
    } catch {
      return Date.now() - start; // ps exits 1 once the process is gone
    }
    if (Date.now() - start > timeout) throw new Error(`the program still runs after ${timeout} ms`);
    await sleep(50);
  }
}

async function storedData(home, id) {
  const { stdout } = await run('sqlite3', [
    path.join(home, '.vesper', 'vesper.db'),
    `SELECT data FROM flows WHERE id = '${id}';`,
  ]);
  return stdout.replace(/\n$/, '');
}

// What a window manager sends when the user clicks the close button.
async function clickClose(app) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Cobalt Relay$'], {
    env: { ...process.env, DISPLAY: app.display },
  });
  await askToClose(app.display, stdout.trim().split('\n')[0]);
}

// A hook that starts its save only after a while, so the save cannot have landed before the close.
const slowSaveHook = `window.__HOST_BEFORE_CLOSE__ = async () => {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await window.__HOST_INTERNALS__.invoke('save_flow', { id: 'closing', name: 'Closing', data: '{"nodes":[1]}' });
};`;

describe('closing the window', () => {
  test("the close button waits for the hook's slow save, which is stored", async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript(slowSaveHook);
      const pid = await programPid(app);
      await clickClose(app);
      const took = await exitTime(pid, 9000);
      assert.ok(took >= 1000, `closed after ${took} ms, before the hook's save`);
      assert.equal(await storedData(app.home, 'closing'), '{"nodes":[1]}');
    } finally {
      await app.stop();
    }
  });

  // WebDriver takes a window as gone once its close is answered; the harness ends every test so.
  test('a WebDriver window close is not held by the hook', async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript('window.__HOST_BEFORE_CLOSE__ = () => new Promise(() => {});');
      const pid = await programPid(app);
      await app.driver.close();
      await exitTime(pid, 3000);
    } finally {
      await app.stop();
    }
  });

  const hooks = [
    ['no hook', '', 3000],
    ['a hook that throws', "window.__HOST_BEFORE_CLOSE__ = () => { throw new Error('broken'); };", 3000],
    ['a hook that rejects', "window.__HOST_BEFORE_CLOSE__ = () => Promise.reject('no');", 3000],
    ['a hook that never settles', 'window.__HOST_BEFORE_CLOSE__ = () => new Promise(() => {});', 14000],
  ];
  for (const [why, script, bound] of hooks) {
    test(`${why}: the window still closes, within ${bound / 1000} s`, async () => {
      const app = await startApp();
      try {
        if (script) await app.driver.executeScript(script);
        const pid = await programPid(app);
        await clickClose(app);
        await exitTime(pid, bound);
      } finally {
        await app.stop();
      }
    });
  }
});
