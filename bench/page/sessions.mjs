// Sessions page benchmark: with 10,000 stored flows, the time from following the header's
// "Sessions" link to the first cards drawn (a frame after they are in the page), against the
// `get_all_flows_metadata` round trip alone in the same page. Prints the medians and the ratio.
//
//   node bench/page/sessions.mjs [flows] [runs]     (after scripts/build; Xvfb is started when DISPLAY is unset)

import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { startApp } from '../../tests/e2e/lib/app.js';
import { median } from './common.mjs';

const flows = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 15);
const TARGET = 2;

// Stored straight into the program's database: a small document each, one save second apart.
function seed(home) {
  const db = path.join(home, '.vesper', 'vesper.db');
  const sql = `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${flows})
INSERT INTO flows (id, name, data, created_at, updated_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'Bench flow ' || i,
       '[{"id":"n","type":"source","position":{"x":0,"y":0},"data":{"text":"x"}}]',
       1700000000 + i, 1700000000 + i FROM n;
COMMIT;`;
  execFileSync('sqlite3', [db], { input: sql });
}

// Runs in the page: times the bare round trip, then the navigation until a frame shows cards.
const loop = `
  const [runs, done] = arguments;
  const invoke = window.__HOST_INTERNALS__.invoke;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const link = (href) => document.querySelector('nav a[href="' + href + '"]');
  const until = (test) => new Promise((resolve) => {
    if (test()) return resolve();
    const watcher = new MutationObserver(() => { if (test()) { watcher.disconnect(); resolve(); } });
    watcher.observe(document.body, { childList: true, subtree: true });
  });
  (async () => {
    const trip = [];
    const page = [];
    let count = 0;
    for (let i = 0; i < 3; i++) await invoke('get_all_flows_metadata', {});
    for (let i = 0; i < runs; i++) {
      let t = performance.now();
      count = (await invoke('get_all_flows_metadata', {})).length;
      trip.push(performance.now() - t);

      link('/help').click();
      await until(() => !document.querySelector('.sessions-view') && document.querySelector('.help-view'));
      await frame();
      t = performance.now();
      link('/sessions').click();
      await until(() => document.querySelector('.session-card'));
      await frame();
      page.push(performance.now() - t);
    }
    done({ trip, page, count, cards: document.querySelectorAll('.session-card').length });
  })().catch((error) => done({ error: String(error) }));`;

// Started without the start-up benchmark's output relay: the page's console reaches the harness
// directly, as in the end-to-end tests.
const app = await startApp();
try {
  seed(app.home);
  await app.driver.manage().setTimeouts({ script: 600000 });
  const result = await app.driver.executeAsyncScript(loop, runs);
  if (result.error) throw new Error(result.error);
  if (result.count !== flows) throw new Error(`listed ${result.count} flows, stored ${flows}`);
  const trip = median(result.trip);
  const page = median(result.page);
  console.log(`flows stored: ${flows}; cards drawn at first: ${result.cards}; runs: ${runs}`);
  console.log(`get_all_flows_metadata round trip (median): ${trip.toFixed(1)} ms`);
  console.log(`navigation to the cards drawn (median):     ${page.toFixed(1)} ms`);
  console.log(`ratio ${(page / trip).toFixed(2)} (target <= ${TARGET})`);
} finally {
  await app.stop();
}
