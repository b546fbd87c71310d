// Canvas page benchmark, in the real window, small and large flows interleaved in one run
// (small, large, small, large…), the view fitted (the canvas's own "fit view" control) before
// each case:
//  1. opening 50 against 500 nodes (10 KB answers): from "Open" on the Sessions page to a frame
//     with every node drawn (target: 500 within 5× of 50);
//  2. a still frame, 2 against 200 nodes with 100 KB answers: frame time while nobody touches
//     the canvas (target ≤ 2×);
//  3. typing into the source node, 2 against 200 nodes: from the key event's own time stamp to
//     the end of the frame after it, keys paced as a person types (target ≤ 1.5×), the save_flow
//     calls that went out, and whether the stored document ends equal to what was typed;
//  4. panning and zooming, 2 against 200 nodes: frame time (target ≤ 2×).
//
//   node bench/page/editor.mjs [rounds=3] [keys per round=20]
//     (after scripts/build; Xvfb is started when DISPLAY is unset; about 2 minutes a round on a
//     slow canvas, much less on a fast one)

import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from '../../tests/e2e/lib/app.js';
import { By, goTo, until } from '../../tests/e2e/lib/editor.js';
import { median, openCardScript } from './common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const keysPerRound = Number(process.argv[3] ?? 20);
const KEY_PACE_MS = 120; // a quick typist: about eight keys a second
const STILL_MS = 3000;
const PAN_ZOOM_FRAMES = 60;

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

// A flow of `count` nodes in rows of ten: prompt nodes joined one to the next, each with an answer
// of `answerBytes`, and one source node feeding the first. The source node comes last and sits
// in the middle, so that it is drawn on top and in view once the view is fitted.
function makeFlow(count, answerBytes) {
  const answer = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '
    .repeat(Math.ceil(answerBytes / 57))
    .slice(0, answerBytes);
  const prompts = count - 1;
  const elements = [];
  for (let i = 1; i <= prompts; i++) {
    elements.push({
      id: `node-${i}`,
      type: 'prompt',
      position: { x: ((i - 1) % 10) * 900, y: Math.floor((i - 1) / 10) * 500 },
      data: {
        promptTemplate: `Step ${i}`,
        response: answer,
        label: `Step ${i}`,
        modelProvider: '',
        selectedModel: '',
      },
    });
  }
  const width = Math.min(prompts, 10) * 900;
  const height = Math.ceil(prompts / 10) * 500;
  elements.push({
    id: 'node-0',
    type: 'source',
    position: {
      x: Math.round(width / 2 - 250),
      y: Math.round(height / 2 - 150),
    },
    data: { sourceText: '', response: '' },
  });
  elements.push({
    id: 'edge-node-0-node-1',
    source: 'node-0',
    target: 'node-1',
    type: 'default',
    animated: true,
    data: {},
  });
  for (let i = 2; i <= prompts; i++) {
    elements.push({
      id: `edge-node-${i - 1}-node-${i}`,
      source: `node-${i - 1}`,
      target: `node-${i}`,
      type: 'default',
      animated: true,
      data: {},
    });
  }
  return elements;
}

async function store(app, id, name, elements) {
  const saved = await app.invoke('save_flow', {
    id,
    name,
    data: JSON.stringify(elements),
  });
  if (!saved.ok) throw new Error(`save_flow: ${saved.error}`);
}

// Installed once in the page, which is never reloaded: each key into the source node's text
// area leaves its latency, and every save_flow request that goes out on the call channel is
// counted (with whether it carried the document raw).
const probe = `
  if (!window.__probe) {
    window.__probe = { latencies: [], saves: 0, rawSaves: 0 };
    const realFetch = window.fetch;
    window.fetch = (url, init) => {
      if (String(url) === 'ipc://localhost/save_flow') {
        window.__probe.saves += 1;
        if (init && init.headers && init.headers['X-Raw-Arg']) window.__probe.rawSaves += 1;
      }
      return realFetch(url, init);
    };
    // On the window in the capture phase: the page keeps keys typed into fields to themselves.
    window.addEventListener('keydown', (event) => {
      if (!event.target.closest || !event.target.closest('.vue-flow__node[data-id="node-0"]')) return;
      // The event's own time stamp: the time it waited behind a busy page counts too.
      const stamp = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__probe.latencies.push(performance.now() - stamp)));
    }, true);
  }`;

// Clicks "Open" on the session's card and answers the milliseconds until a frame shows `count`
// measured nodes.
const openScript = `
  const [name, count, done] = arguments;
${openCardScript}  const t = performance.now();
  open.click();
  (async () => {
    while (!drawn()) await frame();
    await frame();
    done(performance.now() - t);
  })();`;

async function openFlow(app, name, count) {
  await goTo(app, '/sessions');
  await app.driver.wait(until.elementLocated(By.xpath(`//h3[normalize-space(.)=${JSON.stringify(name)}]`)), 20000);
  return app.driver.executeAsyncScript(openScript, name, count);
}

// The canvas's "fit view" control, then two frames.
const fitScript = `
  const done = arguments[arguments.length - 1];
  document.querySelector('.vue-flow__controls-fitview').click();
  requestAnimationFrame(() => requestAnimationFrame(() => done()));`;
const fitView = (app) => app.driver.executeAsyncScript(fitScript);

// Frame times for `ms` (at least ten frames) while nothing happens.
const stillScript = `
  const [ms, done] = arguments;
  const times = [];
  let last = null;
  const end = performance.now() + ms;
  const step = (now) => {
    if (last !== null) times.push(now - last);
    last = now;
    if (now < end || times.length < 10) requestAnimationFrame(step);
    else done(times);
  };
  requestAnimationFrame(step);`;

// Frame times while the view pans (pointer drag on the pane) and zooms (wheel), one event a frame.
const panZoomScript = `
  const [frames, done] = arguments;
  const pane = document.querySelector('.vue-flow__pane');
  const box = pane.getBoundingClientRect();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const times = [];
  let last = null;
  let i = 0;
  const mouse = (type, x, y) =>
    (type === 'mousedown' ? pane : window).dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, view: window }));
  mouse('mousedown', cx, cy);
  const step = (now) => {
    if (last !== null) times.push(now - last);
    last = now;
    i += 1;
    if (i < frames / 2) {
      mouse('mousemove', cx + Math.sin(i / 8) * 300, cy + Math.cos(i / 8) * 200);
    } else if (i === Math.ceil(frames / 2)) {
      mouse('mouseup', cx, cy);
    } else {
      pane.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: cx, clientY: cy, deltaY: i % 20 < 10 ? -40 : 40 }));
    }
    if (i <= frames) requestAnimationFrame(step);
    else done(times);
  };
  requestAnimationFrame(step);`;

// Types `text` into the source node, one key at a time at a person's pace; answers each key's
// latency once every key has reached a frame.
async function typeKeys(app, text) {
  const area = await app.driver.findElement(By.css('.vue-flow__node[data-id="node-0"] textarea'));
  await area.click();
  const before = await app.driver.executeScript('return window.__probe.latencies.length');
  for (const key of text) {
    const sent = Date.now();
    await area.sendKeys(key);
    await sleep(Math.max(0, KEY_PACE_MS - (Date.now() - sent)));
  }
  return app.driver.wait(
    async () => {
      const l = await app.driver.executeScript('return window.__probe.latencies');
      return l.length >= before + text.length ? l.slice(before) : null;
    },
    120000,
    'not every key reached a frame',
  );
}

// Waits until the stored source node holds `typed`; answers whether it came to.
async function storedEquals(app, id, count, typed, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const answer = await app.invoke('get_flow', { id });
    const stored = answer.ok ? JSON.parse(answer.value.data) : [];
    const source = stored.find((e) => e.id === 'node-0');
    const answers = stored.filter((e) => e.type === 'prompt').every((e) => e.data.response.length === 100 * 1024);
    if (source && source.data.sourceText === typed && answers && stored.length === count * 2 - 1) return true;
    if (Date.now() > deadline) return false;
    await sleep(250);
  }
}

const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  await app.driver.executeScript(probe);
  const startedAt = Date.now();

  // 1. Opening, 50 and 500 interleaved.
  const opening = { 50: [], 500: [] };
  for (const count of [50, 500]) await store(app, `bench-open-${count}`, `Open ${count}`, makeFlow(count, 10 * 1024));
  for (let round = 0; round < rounds; round++)
    for (const count of [50, 500]) {
      const ms = await openFlow(app, `Open ${count}`, count);
      opening[count].push(ms);
      console.error(`open ${count}, round ${round + 1}: ${ms.toFixed(0)} ms`);
    }

  // 2–4. The still frame, typing, and panning and zooming, 2 and 200 nodes interleaved.
  const sizes = [
    { count: 2, id: 'bench-type-2', name: 'Type 2' },
    { count: 200, id: 'bench-type-200', name: 'Type 200' },
  ];
  for (const s of sizes) {
    await store(app, s.id, s.name, makeFlow(s.count, 100 * 1024));
    Object.assign(s, {
      still: [],
      keys: [],
      frames: [],
      typed: '',
      equal: true,
      saves: 0,
      rawSaves: 0,
    });
  }
  for (let round = 0; round < rounds; round++)
    for (const s of sizes) {
      await openFlow(app, s.name, s.count);
      await sleep(1000);
      await fitView(app);
      await sleep(500);
      s.still.push(...(await app.driver.executeAsyncScript(stillScript, STILL_MS)));

      await fitView(app);
      const counted = await app.driver.executeScript('return { ...window.__probe, latencies: 0 }');
      const text = 'abcdefghijklmnopqrstuvwxyz'.repeat(4).slice(0, keysPerRound);
      s.keys.push(...(await typeKeys(app, text)));
      s.typed += text;
      s.equal &&= await storedEquals(app, s.id, s.count, s.typed);
      const after = await app.driver.executeScript('return { ...window.__probe, latencies: 0 }');
      s.saves += after.saves - counted.saves;
      s.rawSaves += after.rawSaves - counted.rawSaves;

      await fitView(app);
      await sleep(500);
      s.frames.push(...(await app.driver.executeAsyncScript(panZoomScript, PAN_ZOOM_FRAMES)));
      console.error(
        `${s.name}, round ${round + 1}: still ${median(s.still).toFixed(1)} ms, key ${median(s.keys).toFixed(1)} ms, pan/zoom ${median(s.frames).toFixed(1)} ms`,
      );
    }

  const [small, large] = sizes;
  const rows = [
    ['open, 50 / 500 nodes, 10 KB answers, median', median(opening[50]), median(opening[500]), 5],
    ['still frame, 2 / 200 nodes, 100 KB answers, median', median(small.still), median(large.still), 2],
    ['still frame, p95', p95(small.still), p95(large.still), null],
    ['key event to the end of the next frame, median', median(small.keys), median(large.keys), 1.5],
    ['key event to the end of the next frame, p95', p95(small.keys), p95(large.keys), null],
    ['frame while panning and zooming, median', median(small.frames), median(large.frames), 2],
    ['frame while panning and zooming, p95', p95(small.frames), p95(large.frames), null],
  ];
  console.log(
    `${rounds} rounds, ${keysPerRound} keys a round at ${KEY_PACE_MS} ms, in ${((Date.now() - startedAt) / 1000).toFixed(0)} s`,
  );
  console.log('| figure | small | large | ratio | target | met? |');
  console.log('|---|---|---|---|---|---|');
  for (const [what, a, b, target] of rows) {
    const ratio = b / a;
    console.log(
      `| ${what} | ${a.toFixed(1)} ms | ${b.toFixed(1)} ms | ${ratio.toFixed(2)}× | ${target ? `≤ ${target}×` : '–'} | ${target ? (ratio <= target ? 'yes' : 'no') : '–'} |`,
    );
  }
  for (const s of sizes)
    console.log(
      `${s.count} nodes: ${s.keys.length} keys, ${s.saves} save_flow calls (${s.rawSaves} raw), stored document equal to what was typed: ${s.equal}`,
    );
  if (!sizes.every((s) => s.equal)) process.exitCode = 1;
} finally {
  await app.stop();
}
