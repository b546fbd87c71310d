// The program as the desktop sees it: its process, its native dialogs, the close button of its
// window and the database file it leaves behind.

import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { binary, startApp } from './app.js';
import { askToClose } from './x11.js';
import { waitFor } from './page.js';

const run = promisify(execFile);

const xdotool = (app, ...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: app.display } });

// The visible windows titled like the main window: the window itself, then any native dialog.
export async function windowsNamedLikeMain(app) {
  try {
    const { stdout } = await xdotool(app, 'search', '--onlyvisible', '--name', '^Cobalt Relay$');
    return stdout.trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 while nothing matches
  }
}

/** The native dialog on the main window, once it shows; answers its window id. */
export const nativeBox = (app, timeout = 10000) =>
  waitFor(async () => (await windowsNamedLikeMain(app))[1], 'a native dialog', timeout);

/** Presses a key in the native dialog `id` ("Return" for its default answer, "Escape"). */
export async function pressIn(app, id, key) {
  await xdotool(app, 'windowfocus', '--sync', id);
  await xdotool(app, 'key', key);
}

/** Answers the native dialog on screen with a key and waits until it has gone. */
export async function answerNativeBox(app, key) {
  await pressIn(app, await nativeBox(app), key);
  await waitFor(async () => (await windowsNamedLikeMain(app)).length === 1, 'the native dialog to close');
}

/** What a window manager sends when the user clicks the close button. */
export async function clickClose(app) {
  const [id] = await windowsNamedLikeMain(app);
  await askToClose(app.display, id);
}

export async function childrenOf(pid) {
  try {
    const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(pid)]);
    return stdout.trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return []; // ps exits 1 when there are none
  }
}

/** The program itself: the driver's child, or the child of the shell that notes its status. */
export async function programPid(app) {
  let pids = await childrenOf(app.driverPid);
  if (pids.length !== 1) throw new Error(`children of the driver: ${pids}`);
  if (app.statusFile) {
    pids = await childrenOf(pids[0]);
    if (pids.length !== 1) throw new Error(`children of the shell: ${pids}`);
  }
  return pids[0];
}

/** Whether the process still runs; a zombie counts as ended, since only the driver could reap it. */
export async function running(pid) {
  try {
    const { stdout } = await run('ps', ['-o', 'stat=', '-p', String(pid)]);
    return !stdout.trim().startsWith('Z');
  } catch {
    return false; // ps exits 1 once the process is gone
  }
}

/** Milliseconds until the process has ended; fails after `timeout`. */
export async function exitTime(pid, timeout) {
  const start = performance.now();
  while (await running(pid)) {
    if (performance.now() - start > timeout) throw new Error(`the program still runs after ${timeout} ms`);
    await sleep(50);
  }
  return performance.now() - start;
}

/**
 * The program under a shell that notes its exit status in a file, since only its parent, the
 * driver, sees it otherwise. `app.exitStatus()` reads it once the program has ended.
 */
export async function startNoted() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
  const statusFile = path.join(home, 'exit-status');
  const app = await startApp({
    home,
    binary: '/bin/sh',
    argv: ['-c', '"$0" --automation; echo $? > "$1"', binary, statusFile],
  });
  const stop = app.stop;
  return Object.assign(app, {
    statusFile,
    exitStatus: () =>
      waitFor(() => fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(), 'the exit status'),
    async stop() {
      await stop();
      fs.rmSync(home, { recursive: true, force: true });
    },
  });
}

export const databaseFile = (home) => path.join(home, '.vesper', 'vesper.db');

/**
 * Rows of an SQL query on the database file, each a list of its columns. It waits out the
 * program's own writes as the program waits out others, instead of failing as "locked".
 */
export async function query(home, sql) {
  const { stdout } = await run('sqlite3', [
    '-readonly',
    '-cmd',
    '.timeout 5000',
    '-separator',
    '\t',
    databaseFile(home),
    sql,
  ]);
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split('\t'));
}
