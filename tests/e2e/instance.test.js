// One program per data folder: the program started again on the same home folder while it runs
// (a second click on its launcher) brings the running window to the front and ends without
// touching the data, with or without a session bus; programs on other home folders run beside it.

import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { binary, startApp } from './lib/app.js';
import { programPid, running, windowsNamedLikeMain } from './lib/native.js';
import { waitFor } from './lib/page.js';

const RAISED = /^Cobalt Relay is already running on (.+); its window was brought to the front$/m;
const NOT_RAISED = /^Cobalt Relay is already running on (.+); its window could not be brought to the front \(.+\)$/m;
const PRESENTED = 'Brought the window to the front for a later start on the same data folder';
// A session bus address that leads nowhere: no bus, and none is started in its place.
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/cobalt-relay-e2e-bus' };

// Every file under the folder with its size, time and bytes' digest.
function snapshot(folder) {
  const files = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const stat = fs.lstatSync(file);
    files[path.relative(folder, file)] = {
      size: stat.size,
      mtimeMs: stat.mtimeMs,
      digest: stat.isFile() ? crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') : null,
    };
  }
  return files;
}

// What the second start may not write: the data folder, and the Downloads folder with a staged
// file that a start would otherwise take for one left behind by an ended program.
function staged(home) {
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads, { recursive: true });
  fs.writeFileSync(path.join(downloads, '.cr-download-0badf00d.part'), 'half a download');
  return () => ({ data: snapshot(path.join(home, '.vesper')), downloads: snapshot(downloads) });
}

/**
 * The binary started a second time by hand, as the launcher does (no WebDriver), on the first
 * one's HOME and display. Answers { status, signal, stdout, stderr } once it has ended; fails as
 * soon as it opens a window of its own (more than `windows` on the display).
 */
async function startAgain(first, windows, env = {}) {
  const childEnv = { ...process.env, HOME: first.home, DISPLAY: first.display, NO_AT_BRIDGE: '1', ...env };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_DOWNLOAD_DIR']) delete childEnv[name];
  const child = spawn(binary, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  let ended = null;
  child.on('exit', (status, signal) => (ended = { status, signal }));
  try {
    await waitFor(
      async () => {
        if (ended) return true;
        const shown = (await windowsNamedLikeMain(first)).length;
        if (shown > windows)
          throw new Error(`the second start opened a window of its own; its output:\n${stdout}${stderr}`);
        return false;
      },
      'the second start to end',
      20000,
    );
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  // The pipes are read to their end.
  await new Promise((resolve) => (child.stdout.readableEnded ? resolve() : child.stdout.once('end', resolve)));
  return { ...ended, stdout, stderr };
}

async function stillAnswers(app) {
  const call = await app.invoke('get_all_flows_metadata', {});
  assert.equal(call.ok, true, JSON.stringify(call));
}

describe('a second start on the same data folder', () => {
  // Each case counts the windows on the display, so the programs of one go before the next.
  let apps = [];
  afterEach(async () => {
    for (const app of apps.reverse()) await app.stop();
    apps = [];
  });
  const started = async (options) => {
    const app = await startApp(options);
    apps.push(app);
    return app;
  };

  test('brings the running window to the front over the session bus and writes nothing', async () => {
    const first = await started();
    await waitFor(async () => (await windowsNamedLikeMain(first)).length === 1, 'the first window');
    const written = staged(first.home);
    const before = written();

    const second = await startAgain(first, 1);
    assert.deepEqual(
      { status: second.status, signal: second.signal },
      { status: 0, signal: null },
      second.stdout + second.stderr,
    );
    const line = second.stdout.match(RAISED);
    assert.ok(line, `no line saying so; its output:\n${second.stdout}${second.stderr}`);
    assert.equal(fs.realpathSync(line[1]), fs.realpathSync(path.join(first.home, '.vesper')));
    await first.waitForOutput(PRESENTED);

    assert.equal((await windowsNamedLikeMain(first)).length, 1, 'the first window is the only one');
    assert.deepEqual(written(), before, 'nothing written in the data folder or in Downloads');
    await stillAnswers(first);
  });

  test('without a session bus ends without a window, the lock in the data folder deciding', async () => {
    const first = await started({ env: NO_BUS });
    await waitFor(async () => (await windowsNamedLikeMain(first)).length === 1, 'the first window');
    const written = staged(first.home);
    const before = written();

    const second = await startAgain(first, 1, NO_BUS);
    assert.deepEqual(
      { status: second.status, signal: second.signal },
      { status: 0, signal: null },
      second.stdout + second.stderr,
    );
    assert.match(second.stdout, NOT_RAISED);

    assert.equal((await windowsNamedLikeMain(first)).length, 1, 'the first window is the only one');
    assert.deepEqual(written(), before, 'nothing written in the data folder or in Downloads');
    await stillAnswers(first);

    // The first killed outright leaves its lock file behind, which blocks no later start.
    const pid = await programPid(first);
    process.kill(pid, 'SIGKILL');
    await waitFor(async () => !(await running(pid)), 'the first program to end');
    assert.ok(fs.existsSync(path.join(first.home, '.vesper', 'instance.lock')));
    const later = await started({ home: first.home, env: NO_BUS });
    await stillAnswers(later);
  });

  test('hands over to the program of its own folder while one on another HOME runs beside it', async () => {
    const one = await started();
    const other = await started();
    await waitFor(async () => (await windowsNamedLikeMain(one)).length === 2, 'both windows');
    await stillAnswers(one);
    await stillAnswers(other);
    const before = snapshot(path.join(one.home, '.vesper'));

    const second = await startAgain(one, 2);
    assert.equal(second.status, 0, second.stdout + second.stderr);
    assert.match(second.stdout, RAISED);
    await one.waitForOutput(PRESENTED);
    assert.ok(!other.output().includes(PRESENTED), 'the program on the other folder was not asked');

    assert.equal((await windowsNamedLikeMain(one)).length, 2);
    assert.deepEqual(snapshot(path.join(one.home, '.vesper')), before);
    await stillAnswers(one);
    await stillAnswers(other);
  });
});
