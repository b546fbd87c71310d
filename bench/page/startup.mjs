// Start-up benchmark: from the process start to the page's load event and to its
// "Vue app mounted successfully" line (read from the process's output, as the page's console
// goes there under --automation), the program against the bare window loading the same page;
// and the peak memory of each with its web processes. Both points come from the same starts,
// which alternate between the two sides.
//
//   node bench/page/startup.mjs [runs]     (after scripts/build; Xvfb is started when DISPLAY is unset)

import { median, start, treePeakMb } from './common.mjs';

const runs = Number(process.argv[2] ?? 7);

async function once(kind) {
  const { app, startupMs, mountMs } = await start(kind);
  try {
    return { load: startupMs, mount: await mountMs(), peak: treePeakMb(app) };
  } finally {
    await app.stop();
  }
}

// One start of the bare window first to warm the caches, then pairs of starts, the order
// alternating, so that neither side is favoured.
await once('bare');
const pairs = [];
for (let i = 0; i < runs; i++) {
  const first = i % 2 ? 'bare' : 'program';
  const a = await once(first);
  const b = await once(first === 'bare' ? 'program' : 'bare');
  pairs.push(first === 'program' ? { program: a, bare: b } : { program: b, bare: a });
}
const spread = (xs) => `${Math.min(...xs).toFixed(2)}/${median(xs).toFixed(2)}/${Math.max(...xs).toFixed(2)}`;
const line = (label, key, target) =>
  console.log(
    `start-up to ${label} (median of ${runs}): program ${median(pairs.map((p) => p.program[key])).toFixed(0)} ms, ` +
      `bare ${median(pairs.map((p) => p.bare[key])).toFixed(0)} ms, ratio min/median/max ` +
      `${spread(pairs.map((p) => p.program[key] / p.bare[key]))} (target <= ${target})`,
  );
line('load event', 'load', 1.3);
line('"Vue app mounted successfully"', 'mount', 1.1);
console.log(
  `peak memory after mount (program + web processes): program ${median(pairs.map((p) => p.program.peak)).toFixed(0)} MB, ` +
    `bare ${median(pairs.map((p) => p.bare.peak)).toFixed(0)} MB`,
);
