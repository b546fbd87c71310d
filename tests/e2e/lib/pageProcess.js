// The page's web process as the program's own child: finding it and ending it (kill -9, as a
// crash or the out-of-memory killer does), and driving the program once WebDriver is gone.
// WebKitWebDriver deletes its session when the page's process ends, so a test sets the program
// up through WebDriver, then lets the driver go (`detachDriver`) or starts the program without
// one (`startProgram`), and from there on uses real X input (`xdotool`), the program's standard
// output (the page's console lines under --automation) and the database.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { binary, ensureDisplay, screenshotsDir } from './app.js';
import { childrenOf, programPid, running } from './native.js';
import { waitFor } from './page.js';
import { screenPicture } from './x11.js';

const run = promisify(execFile);

export const mountedLine = 'Vue app mounted successfully';

// The program a process runs (its comm is cut to 15 characters).
const executable = (pid) => {
  try {
    return path.basename(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return '';
  }
};

/** The live WebKitWebProcess children of the program `pid` (the page's process, once it has one). */
export async function pageProcesses(pid) {
  const pids = [];
  for (const child of await childrenOf(pid))
    if (executable(child) === 'WebKitWebProcess' && (await running(child))) pids.push(child);
  return pids;
}

/** The page's process of the program `pid`, other than `not` (one that was just ended). */
export const pageProcess = (pid, not = undefined, timeout = 20000) =>
  waitFor(
    async () => {
      const pids = (await pageProcesses(pid)).filter((p) => p !== not);
      return pids.length === 1 ? pids[0] : undefined;
    },
    `the page process of ${pid}`,
    timeout,
  );

/** Ends the page's process of the program `pid` with SIGKILL; answers the pid it ended once it has gone. */
export async function endPage(pid, not = undefined) {
  const page = await pageProcess(pid, not);
  process.kill(page, 'SIGKILL');
  await waitFor(async () => !(await running(page)), `the end of the page process ${page}`);
  return page;
}

/** Writes a picture of the program's whole screen to screenshots/NAME.png: what WebDriver cannot take once it is gone. */
export async function saveScreen(app, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  fs.writeFileSync(path.join(screenshotsDir, `${name}.png`), await screenPicture(app.display));
}

/** Resident memory of a process in MB. */
export function residentMb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) / 1024 : 0;
}

// What a test reads and does once no driver is there: the output from a mark on, X input, the end.
function driverless(app, pid, child, exited) {
  return Object.assign(app, {
    pid,
    // Where the output stands now: waitForOutput(pattern, timeout, mark) looks only past it.
    mark: () => app.output().length,
    async waitForOutput(pattern, timeout = 20000, from = 0) {
      const deadline = performance.now() + timeout;
      for (;;) {
        const text = app.output().slice(from);
        const match = typeof pattern === 'string' ? (text.includes(pattern) ? [pattern] : null) : text.match(pattern);
        if (match) return match;
        if (performance.now() > deadline) throw new Error(`no output matching ${pattern}; output was:\n${text}`);
        await sleep(50);
      }
    },
    // xdotool on the program's display, e.g. xdo('mousemove', '200', '300', 'click', '1').
    xdo: (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }),
    // The main window's X id.
    async windowId() {
      const { stdout } = await app.xdo('search', '--onlyvisible', '--name', '^Cobalt Relay$');
      return stdout.trim().split('\n')[0];
    },
    async stop() {
      if (await running(pid)) {
        process.kill(pid, 'SIGTERM');
        const gone = await waitFor(async () => !(await running(pid)), 'the program to end', 15000).catch(() => false);
        if (!gone) process.kill(pid, 'SIGKILL');
      }
      child?.kill();
      await exited;
      if (!app.keepHome) fs.rmSync(app.home, { recursive: true, force: true });
    },
  });
}

/**
 * Lets the driver of a program started by `startApp` go (SIGKILL, so it cannot end the program
 * when the page's process ends). The program lives on, its output still read; `app.driver` is of
 * no more use. Adds `pid`, `mark()`, `waitForOutput(pattern, timeout, mark)`, `xdo(...)`,
 * `windowId()` and a `stop()` that ends the program itself.
 */
export async function detachDriver(app) {
  const pid = await programPid(app);
  process.kill(app.driverPid, 'SIGKILL');
  await waitFor(async () => !(await running(app.driverPid)), 'the end of the driver');
  return driverless(app, pid, null, Promise.resolve());
}

/**
 * Starts the program without WebDriver: `--automation` for its page's console lines on standard
 * output, a temporary HOME (or `options.home`), `options.env` added. Waits for the mount line.
 */
export async function startProgram(options = {}) {
  const display = options.display ?? (await ensureDisplay());
  const home = options.home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
  const env = { ...process.env, HOME: home, DISPLAY: display, NO_AT_BRIDGE: '1', ...(options.env ?? {}) };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_DOWNLOAD_DIR']) delete env[name];
  const child = spawn(options.binary ?? binary, ['--automation', ...(options.args ?? [])], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const app = driverless({ home, display, keepHome: !!options.home, output: () => output }, child.pid, child, exited);
  await app.waitForOutput(mountedLine);
  return app;
}
