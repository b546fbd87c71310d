// Shared by the page benchmarks: starting the program or the bare window through the end-to-end
// harness, and the memory of a process tree.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot, startApp } from '../../tests/e2e/lib/app.js';

export const program = process.env.COBALT_RELAY_BINARY ?? path.join(repoRoot, 'build', 'cobalt-relay');
export const bare = path.join(repoRoot, 'build', 'bare_window');
export const dist = process.env.DIST_DIR ?? path.join(repoRoot, 'dist');

export const mountedLine = 'Vue app mounted successfully';

// A launcher that notes the time of the process start before exec'ing and passes the process's
// output on, noting the time the mount line first goes by (both as seconds since the epoch).
function stampedLauncher(real, stamps) {
  const launcher = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cr-bench-')), 'launch');
  const script = `#!/bin/bash
printf %s "$EPOCHREALTIME" > '${stamps}/start'
exec > >(while IFS= read -r line; do
  case $line in *'${mountedLine}'*) [ -e '${stamps}/mounted' ] || printf %s "$EPOCHREALTIME" > '${stamps}/mounted' ;; esac
  printf '%s\\n' "$line"
done) 2>&1
exec '${real}' "$@"
`;
  fs.writeFileSync(launcher, script, { mode: 0o755 });
  return launcher;
}

const stampMs = (file) => Number(fs.readFileSync(file, 'utf8').trim().replace(',', '.')) * 1000;

// Starts the program (`binary`, else the build's or COBALT_RELAY_BINARY's), the bare window ('bare') or the minimal window with a tiny page ('tiny') under the driver and waits for the load event. Answers
// the app, the milliseconds from the process start to the end of the load event, and a function
// that waits for the mount line and answers the milliseconds from the process start to it.
export async function start(kind, binary = program) {
  const stamps = fs.mkdtempSync(path.join(os.tmpdir(), 'cr-stamp-'));
  const real = kind === 'program' ? binary : bare;
  const store = ['--store', path.join(stamps, 'store.db')];
  const argv =
    kind === 'program'
      ? ['--automation']
      : kind === 'tiny'
        ? ['--tiny', '--automation']
        : ['--dist', dist, ...store, '--automation'];
  const app = await startApp({ binary: stampedLauncher(real, stamps), argv });
  await app.driver.wait(() => app.driver.executeScript("return document.readyState === 'complete'"), 20000);
  const loadEnd = await app.driver.executeScript(
    "const n = performance.getEntriesByType('navigation')[0]; return performance.timeOrigin + n.loadEventEnd;",
  );
  const startedMs = stampMs(path.join(stamps, 'start'));
  const mountMs = async (timeout = 20000) => {
    const file = path.join(stamps, 'mounted');
    const deadline = Date.now() + timeout;
    while (!fs.existsSync(file) || !fs.readFileSync(file, 'utf8').trim()) {
      if (Date.now() > deadline) throw new Error(`${kind}: no "${mountedLine}" in the output:\n${app.output()}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return stampMs(file) - startedMs;
  };
  return { app, startupMs: loadEnd - startedMs, mountMs };
}

function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function peakKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The launched program and every process below it (its web processes); the driver itself and
// the launcher's output relay are left out.
export function tree(app) {
  const out = [];
  const visit = (pid) => {
    if (comm(pid) !== 'bash') out.push(pid);
    for (const c of children(pid)) visit(c);
  };
  for (const c of children(app.driverPid)) visit(c);
  return out;
}

// Processor time of the processes so far, in seconds (all their threads).
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks / 100;
}

// Proportional set size of the processes added up, in MB: shared pages count once overall.
export function pssMb(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kb += Number(m[1]);
    } catch {
      // gone
    }
  }
  return kb / 1024;
}

// Peak resident memory of the launched program and every process below it (its web processes),
// added up; the driver itself is left out.
export function treePeakMb(app) {
  let total = 0;
  const visit = (pid) => {
    // The launcher's output relay is no part of either side.
    if (comm(pid) !== 'bash') total += peakKb(pid);
    for (const c of children(pid)) visit(c);
  };
  for (const c of children(app.driverPid)) visit(c);
  return total / 1024;
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// For a page script given a session's `name` and a node `count`: `frame()` (the end of the next
// frame), `open` (the card's "Open" button) and `drawn()` (every one of the nodes is drawn).
export const openCardScript = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const card = [...document.querySelectorAll('.session-card')].find((c) => c.querySelector('.session-name')?.textContent.trim() === name);
  const open = [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open');
  const drawn = () => {
    const nodes = document.querySelectorAll('.vue-flow__node');
    if (nodes.length !== count) return false;
    for (const node of nodes) if (node.style.visibility === 'hidden') return false;
    return true;
  };
`;
