// IPC benchmark: page round trips of a trivial command and of save_flow with 1 MB and 10 MB
// documents in the program, against the bare window's ipc:// echo (and sink) with the same
// arguments and the same page code. Prints the medians and the ratios.
//
//   node bench/page/ipc.mjs        (after scripts/build; Xvfb is started when DISPLAY is unset)

import { median, start, treePeakMb } from './common.mjs';

const cases = [
  { label: 'trivial call', program: 'get_flow', bare: 'echo', size: 0, runs: 1000, target: 1.5 },
  { label: 'save_flow 1 MB', program: 'save_flow', bare: 'sink', size: 1 << 20, runs: 30, target: null },
  { label: 'save_flow 10 MB', program: 'save_flow', bare: 'sink', size: 10 << 20, runs: 10, target: 1.3 },
];

// Runs in the page: builds the arguments once, warms up, then times each call.
const loop = `
  const [cmd, size, runs, done] = arguments;
  let args = { id: 'bench-missing' };
  if (size) {
    const unit = JSON.stringify({ id: 'n', data: { prompt: 'Grüße 世界 ' + 'x'.repeat(200) } });
    const nodes = [];
    for (let length = 0; length < size; length += unit.length + 1) nodes.push(JSON.parse(unit));
    args = { id: 'bench', name: 'Bench', data: JSON.stringify({ nodes, edges: [] }) };
  }
  const invoke = window.__HOST_INTERNALS__.invoke;
  (async () => {
    for (let i = 0; i < 3; i++) await invoke(cmd, args);
    // The page's clock is coarse (1 ms), so calls are timed in batches of fifty.
    const times = [];
    for (let i = 0; i < runs; i += 50) {
      const t = performance.now();
      for (let k = 0; k < Math.min(50, runs); k++) await invoke(cmd, args);
      times.push((performance.now() - t) / Math.min(50, runs));
    }
    done(times);
  })().catch((error) => done({ error: String(error) }));`;

async function measure(kind) {
  const { app } = await start(kind);
  await app.driver.manage().setTimeouts({ script: 600000 });
  // A still page: an animated one makes every round trip wait for frames under Xvfb.
  await app.driver.executeScript(
    "history.pushState({}, '', '/help'); window.dispatchEvent(new PopStateEvent('popstate'));",
  );
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const results = {};
  try {
    for (const c of cases) {
      const times = await app.driver.executeAsyncScript(loop, kind === 'program' ? c.program : c.bare, c.size, c.runs);
      if (times.error) throw new Error(`${kind} ${c.label}: ${times.error}`);
      results[c.label] = median(times);
    }
    results.peakMb = treePeakMb(app);
  } finally {
    await app.stop();
  }
  return results;
}

const program = await measure('program');
const bare = await measure('bare');
console.log('case                 program ms   bare ms   ratio   target');
for (const c of cases) {
  const ratio = program[c.label] / bare[c.label];
  console.log(
    `${c.label.padEnd(20)} ${program[c.label].toFixed(2).padStart(10)} ${bare[c.label].toFixed(2).padStart(9)} ` +
      `${ratio.toFixed(2).padStart(7)}   ${c.target ? `<= ${c.target}` : '-'}`,
  );
}
console.log(`peak memory after the run (program + web processes): ${program.peakMb.toFixed(0)} MB; bare window: ${bare.peakMb.toFixed(0)} MB`);
