// Idle benchmark: processor time and proportional memory (PSS) of the whole process tree (the
// program and its web processes) while it sits on a page, against the minimal window (one web
// view, a tiny still page) and the bare window on the same page, under the same compositing
// policy. The sides run side by side; prints min/median/max over the rounds.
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

async function open(side) {
  const { app } = await start(side.kind);
  if (side.route)
    await app.driver.executeScript(
      `history.pushState({}, '', '${side.route}'); window.dispatchEvent(new PopStateEvent('popstate'));`,
    );
  return app;
}

// All sides run at once and are sampled over the same seconds and at the same instant: shared
// libraries count in PSS split among every process that maps them, and that number changes
// with whatever else runs on the machine, so only figures taken together compare.
async function round() {
  const apps = [];
  try {
    for (const side of sides) apps.push(await open(side));
    // Let start-up finish: the first paints, the first compilations and collections of the
    // page's scripts, and the quick first checks for an Ollama server.
    await sleep(settle * 1000);
    const trees = apps.map(tree);
    const before = trees.map(cpuSeconds);
    await sleep(seconds * 1000);
    const after = trees.map(cpuSeconds);
    const pss = trees.map(pssMb);
    return sides.map((side, i) => ({ cores: (after[i] - before[i]) / seconds, pss: pss[i] }));
  } finally {
    for (const app of apps) await app.stop();
  }
}

const results = new Map(sides.map((s) => [s.label, { cores: [], pss: [] }]));
for (let r = 0; r < rounds; r++) {
  const measured = await round();
  sides.forEach((side, i) => {
    results.get(side.label).cores.push(measured[i].cores);
    results.get(side.label).pss.push(measured[i].pss);
  });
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
