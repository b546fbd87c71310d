// Idle benchmark: processor time and proportional memory (PSS) of the whole process tree (the
// program and its web processes) while it sits on a page, against the minimal window (one web
// view, a tiny still page) and the bare window on the same page, under the same compositing
// policy. Rounds alternate the sides; prints min/median/max.
//
//   node bench/page/idle.mjs [rounds] [seconds] [settle seconds]   (after scripts/build; Xvfb is started when DISPLAY is unset)

import { setTimeout as sleep } from 'node:timers/promises';

import { cpuSeconds, median, pssMb, start, tree } from './common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const seconds = Number(process.argv[3] ?? 10);
const settle = Number(process.argv[4] ?? 15);

const sides = [
  { label: 'program on /', kind: 'program', route: '/' },
  { label: 'program on /help', kind: 'program', route: '/help' },
  { label: 'bare window on /', kind: 'bare', route: '/' },
  { label: 'minimal window', kind: 'tiny', route: null },
];

async function measure(side) {
  const { app } = await start(side.kind);
  try {
    if (side.route)
      await app.driver.executeScript(
        `history.pushState({}, '', '${side.route}'); window.dispatchEvent(new PopStateEvent('popstate'));`,
      );
    // Let start-up finish: the first paints, the first compilations and collections of the
    // page's scripts, and the quick first checks for an Ollama server.
    await sleep(settle * 1000);
    const pids = tree(app);
    const before = cpuSeconds(pids);
    await sleep(seconds * 1000);
    const cores = (cpuSeconds(pids) - before) / seconds;
    return { cores, pss: pssMb(pids) };
  } finally {
    await app.stop();
  }
}

const results = new Map(sides.map((s) => [s.label, { cores: [], pss: [] }]));
for (let round = 0; round < rounds; round++) {
  const order = round % 2 ? [...sides].reverse() : sides;
  for (const side of order) {
    const r = await measure(side);
    results.get(side.label).cores.push(r.cores);
    results.get(side.label).pss.push(r.pss);
  }
}

const spread = (xs, digits) =>
  `${Math.min(...xs).toFixed(digits)}/${median(xs).toFixed(digits)}/${Math.max(...xs).toFixed(digits)}`;
console.log(`idle over ${seconds} s after ${settle} s, ${rounds} rounds (min/median/max)`);
console.log('side                 cores              PSS MB');
for (const side of sides) {
  const r = results.get(side.label);
  console.log(`${side.label.padEnd(20)} ${spread(r.cores, 3).padEnd(18)} ${spread(r.pss, 0)}`);
}
const help = results.get('program on /help');
const tiny = results.get('minimal window');
console.log(`program on /help: ${median(help.cores).toFixed(3)} cores (target <= 0.1)`);
const ratios = help.pss.map((p, i) => p / tiny.pss[i]);
console.log(`PSS program on /help / minimal window: ${spread(ratios, 2)} (target <= 1.15)`);
const home = results.get('program on /');
console.log(`PSS program on / / minimal window: ${spread(home.pss.map((p, i) => p / tiny.pss[i]), 2)}`);
