// IPC benchmark: page round trips of a trivial command and of save_flow with 1 MB and 10 MB
// documents in the program, against the bare window's ipc:// echo (and store: an SQLite insert
// of the body) with the same arguments and the same page code. Both windows run side by side
// and the rounds alternate between them; prints min/median/max of the per-round ratios.
//
//   node bench/page/ipc.mjs [rounds]   (after scripts/build; Xvfb is started when DISPLAY is unset)

import { median, start, treePeakMb } from './common.mjs';

const rounds = Number(process.argv[2] ?? 7);
const cases = [
  { label: 'trivial call', program: 'get_flow', bare: 'echo', size: 0, calls: 200, target: 1.5 },
  { label: 'save_flow 1 MB', program: 'save_flow', bare: 'store', size: 1 << 20, calls: 10, target: 1.2 },
  { label: 'save_flow 10 MB', program: 'save_flow', bare: 'store', size: 10 << 20, calls: 3, target: 1.2 },
];

// Runs in the page: builds the arguments once per size, then answers the mean time of `calls`
// calls after one warm-up call. The page's clock is coarse (1 ms): trivial calls go in batches.
const loop = `
  const [cmd, size, calls, done] = arguments;
  window.__benchArgs ??= {};
  let args = window.__benchArgs[size];
  if (!args) {
    args = { id: 'bench-missing' };
    if (size) {
      const unit = JSON.stringify({ id: 'n', data: { prompt: 'Grüße 世界 ' + 'x'.repeat(200) } });
      const nodes = [];
      for (let length = 0; length < size; length += unit.length + 1) nodes.push(JSON.parse(unit));
      args = { id: 'bench', name: 'Bench', data: JSON.stringify({ nodes, edges: [] }) };
    }
    window.__benchArgs[size] = args;
  }
  const invoke = window.__HOST_INTERNALS__.invoke;
  (async () => {
    await invoke(cmd, args);
    const t = performance.now();
    for (let k = 0; k < calls; k++) await invoke(cmd, args);
    done((performance.now() - t) / calls);
  })().catch((error) => done({ error: String(error) }));`;

async function open(kind) {
  const { app } = await start(kind);
  await app.driver.manage().setTimeouts({ script: 600000 });
  // A still page: an animated one makes every round trip wait for frames under Xvfb.
  await app.driver.executeScript(
    "history.pushState({}, '', '/help'); window.dispatchEvent(new PopStateEvent('popstate'));",
  );
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return app;
}

async function time(app, kind, c) {
  const ms = await app.driver.executeAsyncScript(loop, kind === 'program' ? c.program : c.bare, c.size, c.calls);
  if (ms.error) throw new Error(`${kind} ${c.label}: ${ms.error}`);
  return ms;
}

const program = await open('program');
const bare = await open('bare');
const spread = (xs) => `${Math.min(...xs).toFixed(2)}/${median(xs).toFixed(2)}/${Math.max(...xs).toFixed(2)}`;
try {
  console.log(`case                 program ms  bare ms   ratio min/median/max (${rounds} rounds)   target`);
  for (const c of cases) {
    const ours = [];
    const theirs = [];
    const ratios = [];
    for (let round = 0; round < rounds; round++) {
      const first = round % 2 ? 'bare' : 'program';
      const a = await time(first === 'program' ? program : bare, first, c);
      const b = await time(first === 'program' ? bare : program, first === 'program' ? 'bare' : 'program', c);
      const [p, q] = first === 'program' ? [a, b] : [b, a];
      ours.push(p);
      theirs.push(q);
      ratios.push(p / q);
    }
    console.log(
      `${c.label.padEnd(20)} ${median(ours).toFixed(2).padStart(10)} ${median(theirs).toFixed(2).padStart(8)}   ` +
        `${spread(ratios).padEnd(30)} <= ${c.target}`,
    );
  }
  console.log(
    `peak memory after the run (with web processes): program ${treePeakMb(program).toFixed(0)} MB; ` +
      `bare window ${treePeakMb(bare).toFixed(0)} MB`,
  );
} finally {
  await program.stop();
  await bare.stop();
}
