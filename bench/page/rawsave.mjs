// A 20 MB document saved from the page, inside its call's JSON against raw after the arguments
// (invoke's third argument), rounds alternating in one program: how long the call keeps the
// page's thread (from the call until a task queued right after it runs) and the round trip to
// the reply. The document is the page's own JSON text, built once.
//
//   node bench/page/rawsave.mjs [rounds=7] [megabytes=20]   (after scripts/build)

import { startApp } from '../../tests/e2e/lib/app.js';
import { median } from './common.mjs';

const rounds = Number(process.argv[2] ?? 7);
const megabytes = Number(process.argv[3] ?? 20);

const loop = `
  const [raw, size, done] = arguments;
  if (!window.__benchDocument || window.__benchDocument.length < size) {
    const node = (i) => ({ id: 'n' + i, data: { prompt: 'Grüße "世界" \\\\ ' + i + '\\n', response: 'x'.repeat(2000) } });
    const nodes = [];
    for (let i = 0, length = 0; length < size; i++) {
      nodes.push(node(i));
      length += 2100;
    }
    window.__benchDocument = JSON.stringify({ nodes, edges: [] });
  }
  const text = window.__benchDocument;
  const invoke = window.__HOST_INTERNALS__.invoke;
  const t = performance.now();
  let blocked = null;
  setTimeout(() => { blocked = performance.now() - t; });
  const call = raw
    ? invoke('save_flow', { id: 'bench', name: 'Bench' }, { key: 'data', text })
    : invoke('save_flow', { id: 'bench', name: 'Bench', data: text });
  const inCall = performance.now() - t;
  call.then(
    () => { const total = performance.now() - t; setTimeout(() => done({ inCall, blocked, total, bytes: text.length })); },
    (error) => done({ error: String(error) }),
  );`;

const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  // A still page, so that no frame stands between the call and its timers.
  await app.driver.executeScript(
    "history.pushState({}, '', '/help'); window.dispatchEvent(new PopStateEvent('popstate'));",
  );
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const size = megabytes << 20;
  await app.driver.executeAsyncScript(loop, true, size); // builds the document, warms up
  const seen = { json: [], raw: [] };
  let bytes = 0;
  for (let round = 0; round < rounds; round++)
    for (const raw of round % 2 ? [true, false] : [false, true]) {
      const r = await app.driver.executeAsyncScript(loop, raw, size);
      if (r.error) throw new Error(r.error);
      bytes = r.bytes;
      seen[raw ? 'raw' : 'json'].push(r);
    }
  const m = (list, key) => median(list.map((r) => r[key]));
  console.log(`save_flow of ${(bytes / (1 << 20)).toFixed(1)} MB, median of ${rounds} alternating rounds`);
  console.log('| figure | inside the JSON | raw | ratio |');
  console.log('|---|---|---|---|');
  for (const [label, key] of [
    ['the call itself', 'inCall'],
    ['page blocked (call to the next task)', 'blocked'],
    ['round trip to the reply', 'total'],
  ])
    console.log(
      `| ${label} | ${m(seen.json, key).toFixed(1)} ms | ${m(seen.raw, key).toFixed(1)} ms | ${(m(seen.raw, key) / m(seen.json, key)).toFixed(2)} |`,
    );
} finally {
  await app.stop();
}
