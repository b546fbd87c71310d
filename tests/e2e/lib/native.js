// The program as the desktop sees it: its process, its native dialogs, the close button of its
// window and the database file it leaves behind.

import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { askToClose } from './x11.js';
import { waitFor } from './page.js';

const run = promisify(execFile);

const xdotool = (app, ...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: app.display } });

// The visible windows titled like the main window: the window itself, then any native dialog.
async function windows(app) {
  try {
    const { stdout } = await xdotool(app, 'search', '--onlyvisible', '--name', '^Cobalt Relay$');
    return stdout.trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/** Answers the native dialog on screen with a key ("Return" for yes, "Escape" for no). */
export async function answerNativeBox(app, key) {
  const id = await waitFor(async () => {
    const shown = await windows(app);
    return shown.length > 1 ? shown.at(-1) : null;
  }, 'a native dialog');
  await xdotool(app, 'windowfocus', '--sync', id);
  await xdotool(app, 'key', key);
  await waitFor(async () => (await windows(app)).length === 1, 'the native dialog to close');
}

/** What a window manager sends when the user clicks the close button. */
export async function clickClose(app) {
  const [id] = await windows(app);
  await askToClose(app.display, id);
}

/** The program's process: the one child of the WebDriver. */
export async function programPid(app) {
  const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(app.driverPid)]);
  const pids = stdout.trim().split(/\s+/).filter(Boolean).map(Number);
  if (pids.length !== 1) throw new Error(`children of the driver: ${stdout}`);
  return pids[0];
}

/** Milliseconds until the process has ended (a zombie counts as ended); fails after `timeout`. */
export async function exitTime(pid, timeout) {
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

export const databaseFile = (home) => path.join(home, '.vesper', 'vesper.db');

/** Rows of an SQL query on the database file, each a list of its columns. */
export async function query(home, sql) {
  const { stdout } = await run('sqlite3', ['-readonly', '-separator', '\t', databaseFile(home), sql]);
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split('\t'));
}
