// Automation is on only with --automation: without it, WebKitWebDriver gets no session although
// the program starts and shows its window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { binary, ensureDisplay } from './lib/app.js';

function childrenOf(pid) {
  return fs
    .readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

test('without --automation the driver gets no session', async () => {
  const display = await ensureDisplay();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
  const port = 20000 + Math.floor(Math.random() * 20000);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, HOME: home, DISPLAY: display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout.on('data', (c) => (output += c));
  driver.stderr.on('data', (c) => (output += c));
  try {
    for (let i = 0; i < 100; i++) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
      } catch {
        await sleep(100);
      }
    }
    const body = JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    let created = false;
    try {
      const response = await fetch(`http://127.0.0.1:${port}/session`, {
        method: 'POST',
        body,
        headers: { 'content-type': 'application/json' },
        signal: AbortSignal.timeout(10000),
      });
      created = response.ok;
    } catch {
      // no answer within the bound: no session
    }
    assert.equal(created, false);
    assert.match(output, /Window created successfully: main/);
  } finally {
    for (const pid of childrenOf(driver.pid)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // gone already
      }
    }
    driver.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
});
