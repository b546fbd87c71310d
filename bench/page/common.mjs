// Shared by the page benchmarks: starting the program or the bare window through the end-to-end
// harness, and the memory of a process tree.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot, startApp } from '../../tests/e2e/lib/app.js';

export const program = path.join(repoRoot, 'build', 'cobalt-relay');
export const bare = path.join(repoRoot, 'build', 'bare-webview');
export const dist = process.env.DIST_DIR ?? path.join(repoRoot, 'dist');

// A launcher that notes the time of the process start (ns since the epoch) before exec'ing.
function stampedLauncher(real, stampFile) {
  const launcher = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cr-bench-')), 'launch');
  fs.writeFileSync(launcher, `#!/bin/sh\ndate +%s%N > '${stampFile}'\nexec '${real}' "$@"\n`, { mode: 0o755 });
  return launcher;
}

export async function start(kind) {
  const stamp = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cr-stamp-')), 'start');
  const real = kind === 'program' ? program : bare;
  const argv = kind === 'program' ? ['--automation'] : [dist, '--automation'];
  const app = await startApp({ binary: stampedLauncher(real, stamp), argv });
  await app.driver.wait(() => app.driver.executeScript("return document.readyState === 'complete'"), 20000);
  const loadEnd = await app.driver.executeScript(
    "const n = performance.getEntriesByType('navigation')[0]; return performance.timeOrigin + n.loadEventEnd;",
  );
  const startedMs = Number(BigInt(fs.readFileSync(stamp, 'utf8').trim()) / 1000n) / 1000;
  return { app, startupMs: loadEnd - startedMs };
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

function peakKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Peak resident memory of the launched program and every process below it (its web processes),
// added up; the driver itself is left out.
export function treePeakMb(app) {
  let total = 0;
  const visit = (pid) => {
    total += peakKb(pid);
    for (const c of children(pid)) visit(c);
  };
  for (const c of children(app.driverPid)) visit(c);
  return total / 1024;
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
