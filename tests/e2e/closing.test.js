// Closing the window with its close button and ending the program on a signal: the page's
// before-close hook finishes its save before the program ends; a hook that answers that a write
// is still owed gets the user's word on a close, and none on a signal.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By } from 'selenium-webdriver';

import { binary, startApp, startDisplay } from './lib/app.js';
import { openStoredFlow, sourceNode, waitForStillView } from './lib/chain.js';
import {
  childrenOf,
  clickClose,
  exitTime,
  nativeBox,
  pressIn,
  programPid,
  query,
  running,
  startNoted,
  windowsNamedLikeMain,
} from './lib/native.js';
import { waitFor } from './lib/page.js';

// Every process whose environment holds this HOME, as { pid, ppid, name, blocked }: what the
// program started, also what was reparented once it detached (a bus daemon).
function processesOf(home) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      const status = fs.readFileSync(`/proc/${entry}/status`, 'latin1');
      const field = (name) => status.match(new RegExp(`^${name}:\\s*(.*)$`, 'm'))[1];
      found.push({ pid: Number(entry), ppid: Number(field('PPid')), name: field('Name'), blocked: field('SigBlk') });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

async function storedData(home, id) {
  const rows = await query(home, `SELECT data FROM flows WHERE id = '${id}'`);
  return rows[0]?.[0] ?? '';
}

// A hook that starts its save only after a while, so the save cannot have landed before the close.
const slowSaveHook = `window.__HOST_BEFORE_CLOSE__ = async () => {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await window.__HOST_INTERNALS__.invoke('save_flow', { id: 'closing', name: 'Closing', data: '{"nodes":[1]}' });
};`;
// A page whose write is still owed at its own bound; it counts how often it was asked.
const owedHook = `window.__hookCalls = 0;
window.__HOST_BEFORE_CLOSE__ = async () => { window.__hookCalls += 1; return false; };`;
// A hook that never answers. The page keeps its promise: one no longer reachable is collected,
// and the view then fails the call as if the hook had failed.
const silentHook = 'window.__HOST_BEFORE_CLOSE__ = () => (window.__stuck = new Promise(() => {}));';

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
      await app.driver.executeScript(silentHook);
      const pid = await programPid(app);
      await app.driver.close();
      await exitTime(pid, 3000);
    } finally {
      await app.stop();
    }
  });

  const hooks = [
    ['no hook', ''],
    ['a hook answering true', 'window.__HOST_BEFORE_CLOSE__ = async () => true;'],
    ['a hook that throws', "window.__HOST_BEFORE_CLOSE__ = () => { throw new Error('broken'); };"],
    ['a hook that rejects', "window.__HOST_BEFORE_CLOSE__ = () => Promise.reject('no');"],
  ];
  for (const [why, script] of hooks) {
    test(`${why}: the window closes at once, with no question`, async () => {
      const app = await startApp();
      try {
        if (script) await app.driver.executeScript(script);
        const pid = await programPid(app);
        await clickClose(app);
        await exitTime(pid, 3000);
      } finally {
        await app.stop();
      }
    });
  }

  test('a hook answering false: the question keeps the window on "Keep Open", and closes on its other answer', async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript(owedHook);
      const pid = await programPid(app);
      await clickClose(app);
      // The safe answer is the default one.
      await pressIn(app, await nativeBox(app), 'Return');
      await waitFor(async () => (await windowsNamedLikeMain(app)).length === 1, 'the question to go');
      assert.equal(await running(pid), true, 'the window was kept');
      assert.equal(await app.driver.executeScript('return window.__hookCalls'), 1);
      const call = await app.invoke('get_all_flows_metadata', {});
      assert.equal(call.ok, true, call.error);

      // A later close asks the page again, and the question again.
      await clickClose(app);
      const id = await nativeBox(app);
      assert.equal(await app.driver.executeScript('return window.__hookCalls'), 2);
      await pressIn(app, id, 'alt+c');
      await exitTime(pid, 3000);
    } finally {
      await app.stop();
    }
  });

  // A write kept for the view's next document is lost when the window goes.
  test("a hook answering 'kept': the close asks all the same", async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript("window.__HOST_BEFORE_CLOSE__ = async () => 'kept';");
      const pid = await programPid(app);
      await clickClose(app);
      await pressIn(app, await nativeBox(app), 'alt+c');
      await exitTime(pid, 3000);
    } finally {
      await app.stop();
    }
  });

  test('a hook that never settles: the question comes once the 10 s bound has passed', async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript(silentHook);
      const pid = await programPid(app);
      const started = Date.now();
      await clickClose(app);
      const id = await nativeBox(app, 14000);
      const took = Date.now() - started;
      assert.ok(took >= 9500, `asked after ${took} ms, within the bound`);
      await app.waitForOutput("The page's close hook did not finish in 10 s; asking whether to close\n");
      await pressIn(app, id, 'alt+c');
      await exitTime(pid, 3000);
    } finally {
      await app.stop();
    }
  });
});

describe('ending the program on a signal', () => {
  const TYPED = 'Typed just before the end.';

  // Keys the page has not saved yet (its save waits 300 ms after the last key), then the signal:
  // to the program alone, as `kill` sends it, or also to the web view's processes, as a terminal
  // sends Ctrl+C or its hangup to its process group and a logout sends SIGTERM to the session.
  const signals = [
    ['SIGTERM', 'the program'],
    ['SIGTERM', 'the program and its web view'],
    ['SIGINT', 'the program and its web view'],
    ['SIGHUP', 'the program and its web view'],
  ];
  for (const [signal, to] of signals) {
    test(`${signal} to ${to} right after keys are typed: their save lands, then the program ends with status 0`, async () => {
      const app = await startNoted();
      try {
        const flowId = await openStoredFlow(app, 'Signalled', [sourceNode('s', 0, 0, '')]);
        await waitForStillView(app);
        const pid = await programPid(app);
        const view = to === 'the program' ? [] : await childrenOf(pid);
        await app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea')).sendKeys(TYPED);
        for (const target of [pid, ...view]) process.kill(target, signal);
        await exitTime(pid, 12000);
        const stored = JSON.parse(await storedData(app.home, flowId));
        assert.equal(stored.find((element) => element.id === 's').data.sourceText, TYPED);
        assert.equal(await app.exitStatus(), '0');
      } finally {
        await app.stop();
      }
    });
  }

  // On a display of its own with no session bus, the program's libraries start one (and through
  // it the accessibility bus), which outlives the program: it must take the signals that the
  // program blocks for its web view. The program runs without the driver, which would start the
  // bus itself.
  const bridges = [
    ['NO_AT_BRIDGE=1', '1'],
    ['the accessibility bridge loaded', undefined],
  ];
  for (const [how, bridge] of bridges) {
    test(`started with no session bus, ${how}: what it starts but its web view has no signal blocked`, async () => {
      const screen = await startDisplay();
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
      const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-runtime-'));
      const env = { ...process.env, HOME: home, DISPLAY: screen.display, XDG_RUNTIME_DIR: runtime };
      for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'NO_AT_BRIDGE', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME'])
        delete env[name];
      if (bridge) env.NO_AT_BRIDGE = bridge;
      const program = spawn(binary, [], { env, stdio: 'ignore' });
      const ended = new Promise((resolve) => program.once('exit', (code, signal) => resolve(signal ?? code)));
      let started = [];
      try {
        started = await waitFor(
          () => {
            const list = processesOf(home).filter((p) => p.pid !== program.pid);
            return list.some((p) => p.name === 'at-spi2-registr') && list;
          },
          'the accessibility bus',
          15000,
        );
        const own = (p) => p.ppid === program.pid && p.name.startsWith('WebKit');
        assert.ok(
          started.some((p) => p.name === 'dbus-daemon'),
          `a bus was started: ${JSON.stringify(started)}`,
        );
        for (const p of started)
          assert.equal(p.blocked, own(p) ? '0000000000004003' : '0000000000000000', `${p.name} (${p.pid})`);
        program.kill('SIGTERM');
        assert.equal(await ended, 0);
      } finally {
        if (program.exitCode === null) program.kill('SIGKILL');
        // The buses take SIGTERM now; what is left after a while is ended for good.
        for (const { pid } of started) if (await running(pid)) process.kill(pid, 'SIGTERM');
        await sleep(300);
        for (const { pid } of started) if (await running(pid)) process.kill(pid, 'SIGKILL');
        screen.close();
        fs.rmSync(home, { recursive: true, force: true });
        fs.rmSync(runtime, { recursive: true, force: true });
      }
    });
  }

  test('a hook answering false: SIGTERM ends the program with status 0, asking nothing', async () => {
    const app = await startNoted();
    try {
      await app.driver.executeScript(owedHook);
      const pid = await programPid(app);
      process.kill(pid, 'SIGTERM');
      await exitTime(pid, 3000);
      assert.equal(await app.exitStatus(), '0');
    } finally {
      await app.stop();
    }
  });

  test('a hook that never settles: the program ends with status 0 once the 10 s bound has passed', async () => {
    const app = await startNoted();
    try {
      await app.driver.executeScript(silentHook);
      const pid = await programPid(app);
      process.kill(pid, 'SIGTERM');
      const took = await exitTime(pid, 14000);
      assert.ok(took >= 9500, `ended after ${took} ms, within the bound`);
      assert.equal(await app.exitStatus(), '0');
    } finally {
      await app.stop();
    }
  });

  test('a second signal while the hook is awaited ends the program at once', async () => {
    const app = await startNoted();
    try {
      await app.driver.executeScript(silentHook);
      const pid = await programPid(app);
      process.kill(pid, 'SIGTERM');
      await sleep(500);
      assert.equal(await running(pid), true, 'the program waits for the hook');
      process.kill(pid, 'SIGINT');
      await exitTime(pid, 1000);
    } finally {
      await app.stop();
    }
  });
});
