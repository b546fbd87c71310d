// Start-up benchmark: from the process start to the page's load event and to its
// "Vue app mounted successfully" line (read from the process's output, as the page's console
// goes there under --automation), the program against the bare window loading the same page;
// and the peak memory of each with its web processes. Both points come from the same starts.
//
//   node bench/page/startup.mjs [runs]     (after scripts/build; Xvfb is started when DISPLAY is unset)

import { median, start, treePeakMb } from './common.mjs';

const runs = Number(process.argv[2] ?? 7);

async function measure(kind) {
  const load = [];
  const mount = [];
  const peaks = [];
  for (let i = 0; i < runs; i++) {
    const { app, startupMs, mountMs } = await start(kind);
    try {
      load.push(startupMs);
      mount.push(await mountMs());
      peaks.push(treePeakMb(app));
    } finally {
      await app.stop();
    }
  }
  return { load: median(load), mount: median(mount), peak: median(peaks) };
}

// Alternate the order once so a warm cache favours neither side.
await measure('bare');
const program = await measure('program');
const bare = await measure('bare');
const line = (label, key, target) =>
  console.log(
    `start-up to ${label} (median of ${runs}): program ${program[key].toFixed(0)} ms, ` +
      `bare ${bare[key].toFixed(0)} ms, ratio ${(program[key] / bare[key]).toFixed(2)}${target ? ` (target <= ${target})` : ''}`,
  );
line('load event', 'load', 1.3);
line('"Vue app mounted successfully"', 'mount', null);
console.log(`peak memory after mount (program + web processes): program ${program.peak.toFixed(0)} MB, bare ${bare.peak.toFixed(0)} MB`);
