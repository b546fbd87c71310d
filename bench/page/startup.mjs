// Start-up benchmark: from the process start to the page's load event, the program against the
// bare window loading the same page; and the peak memory of each with its web processes.
//
//   node bench/page/startup.mjs [runs]

import { median, start, treePeakMb } from './common.mjs';

const runs = Number(process.argv[2] ?? 7);

async function measure(kind) {
  const times = [];
  const peaks = [];
  for (let i = 0; i < runs; i++) {
    const { app, startupMs } = await start(kind);
    times.push(startupMs);
    peaks.push(treePeakMb(app));
    await app.stop();
  }
  return { startup: median(times), peak: median(peaks), times };
}

// Alternate the order once so a warm cache favours neither side.
await measure('bare');
const program = await measure('program');
const bare = await measure('bare');
const ratio = program.startup / bare.startup;
console.log(`start-up to load event (median of ${runs}): program ${program.startup.toFixed(0)} ms, bare ${bare.startup.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target <= 1.3)`);
console.log(`peak memory after load (program + web processes): program ${program.peak.toFixed(0)} MB, bare ${bare.peak.toFixed(0)} MB`);
