// Canvas page benchmark, in the real window:
//  1. opening flows of 50, 200 and 500 nodes (edges between neighbours, 10 KB answers): time from
//     "Open" on the Sessions page to a frame with every node drawn (target: 500 within 5× of 50);
//  2. typing 100 characters into a source node of a 200-node flow with 100 KB answers against a
//     2-node flow: key-to-frame latency median and p95 (target ≤ 1.5×), the save_flow calls sent,
//     and whether the stored document ends equal to what was typed;
//  3. panning and zooming the 200-node flow against the 2-node flow: frame time median and p95
//     (target ≤ 2×).
//
//   node bench/page/editor.mjs        (after scripts/build; Xvfb is started when DISPLAY is unset)

import { setTimeout as sleep } from "node:timers/promises";

import { startApp } from "../../tests/e2e/lib/app.js";
import { By, goTo, until } from "../../tests/e2e/lib/editor.js";
import { median } from "./common.mjs";

const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor(xs.length * 0.95))
  ];
const fmt = (ms) => ms.toFixed(1).padStart(8);

// A flow of `count` nodes in rows of ten: prompt nodes joined one to the next, each with an answer
// of `answerBytes`, and one source node feeding the first. The source node comes last and sits
// in the middle, so that it is drawn on top and in view once the view is fitted.
function makeFlow(count, answerBytes) {
  const answer = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. "
    .repeat(Math.ceil(answerBytes / 57))
    .slice(0, answerBytes);
  const prompts = count - 1;
  const elements = [];
  for (let i = 1; i <= prompts; i++) {
    elements.push({
      id: `node-${i}`,
      type: "prompt",
      position: { x: ((i - 1) % 10) * 900, y: Math.floor((i - 1) / 10) * 500 },
      data: {
        promptTemplate: `Step ${i}`,
        response: answer,
        label: `Step ${i}`,
        modelProvider: "",
        selectedModel: "",
      },
    });
  }
  const width = Math.min(prompts, 10) * 900;
  const height = Math.ceil(prompts / 10) * 500;
  elements.push({
    id: "node-0",
    type: "source",
    position: {
      x: Math.round(width / 2 - 250),
      y: Math.round(height / 2 - 150),
    },
    data: { sourceText: "", response: "" },
  });
  elements.push({
    id: "edge-node-0-node-1",
    source: "node-0",
    target: "node-1",
    type: "default",
    animated: true,
    data: {},
  });
  for (let i = 2; i <= prompts; i++) {
    elements.push({
      id: `edge-node-${i - 1}-node-${i}`,
      source: `node-${i - 1}`,
      target: `node-${i}`,
      type: "default",
      animated: true,
      data: {},
    });
  }
  return elements;
}

async function store(app, id, name, elements) {
  const saved = await app.invoke("save_flow", {
    id,
    name,
    data: JSON.stringify(elements),
  });
  if (!saved.ok) throw new Error(`save_flow: ${saved.error}`);
}

// Clicks "Open" on the session's card and answers the milliseconds until a frame shows `count`
// measured nodes.
const openScript = `
  const [name, count, done] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const card = [...document.querySelectorAll('.session-card')].find((c) => c.querySelector('.session-name')?.textContent.trim() === name);
  const open = [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open');
  const drawn = () => {
    const nodes = document.querySelectorAll('.vue-flow__node');
    if (nodes.length !== count) return false;
    for (const node of nodes) if (node.style.visibility === 'hidden') return false;
    return true;
  };
  const t = performance.now();
  open.click();
  (async () => {
    while (!drawn()) await frame();
    await frame();
    done(performance.now() - t);
  })();`;

async function openFlow(app, name, count) {
  await goTo(app, "/sessions");
  await app.driver.wait(
    until.elementLocated(
      By.xpath(`//h3[normalize-space(.)=${JSON.stringify(name)}]`),
    ),
    20000,
  );
  return app.driver.executeAsyncScript(openScript, name, count);
}

// Key-to-frame latency of each key typed through the driver, and the save_flow calls sent.
const typingProbe = `
  window.__latencies = [];
  window.__saves = 0;
  if (!window.__realFetch) {
    window.__realFetch = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).endsWith('/save_flow')) window.__saves += 1;
      return window.__realFetch(url, init);
    };
  }
  // On the window in the capture phase: the page keeps keys typed into fields to themselves.
  const area = document.querySelector('.vue-flow__node[data-id="node-0"] textarea');
  window.addEventListener('keydown', (event) => {
    if (event.target !== area) return;
    const start = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => window.__latencies.push(performance.now() - start)));
  }, true);`;

async function typing(app, name, count) {
  await openFlow(app, name, count);
  await sleep(1000);
  await app.driver.executeScript(typingProbe);
  const area = await app.driver.findElement(
    By.css('.vue-flow__node[data-id="node-0"] textarea'),
  );
  await area.click();
  const text = "abcdefghij".repeat(10);
  const started = Date.now();
  for (const key of text) await area.sendKeys(key);
  console.error(`${name}: typed in ${Date.now() - started} ms`);
  const latencies = await app.driver.wait(
    async () => {
      const l = await app.driver.executeScript("return window.__latencies");
      return l.length >= text.length ? l : null;
    },
    120000,
    `${name}: not every key reached a frame`,
  );
  return { latencies, text };
}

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
      pane.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: cx, clientY: cy, deltaY: i % 40 < 20 ? -40 : 40 }));
    }
    if (i <= frames) requestAnimationFrame(step);
    else done(times);
  };
  requestAnimationFrame(step);`;

async function panZoom(app) {
  await sleep(500);
  return app.driver.executeAsyncScript(panZoomScript, 240);
}

const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await app.driver.manage().window().setRect({ width: 1400, height: 900 });

  // 1. Opening.
  const opening = {};
  for (const count of [50, 200, 500]) {
    await store(
      app,
      `bench-open-${count}`,
      `Open ${count}`,
      makeFlow(count, 10 * 1024),
    );
    const runs = [];
    for (let i = 0; i < (count === 500 ? 1 : 3); i++)
      runs.push(await openFlow(app, `Open ${count}`, count));
    opening[count] = median(runs);
    console.error(
      `opened ${count}: ${runs.map((r) => r.toFixed(0)).join(", ")} ms`,
    );
  }

  // 2. Typing, and 3. panning and zooming, in the big flow and in the small one.
  await store(app, "bench-type-200", "Type 200", makeFlow(200, 100 * 1024));
  await store(app, "bench-type-2", "Type 2", makeFlow(2, 100 * 1024));
  const typed = {};
  const frames = {};
  for (const [name, count] of [
    ["Type 2", 2],
    ["Type 200", 200],
  ]) {
    const { latencies, text } = await typing(app, name, count);
    // Let the last saves land, then compare what is stored with what was typed.
    await sleep(3000);
    const saves = await app.driver.executeScript("return window.__saves");
    const id = count === 2 ? "bench-type-2" : "bench-type-200";
    const stored = JSON.parse(
      (await app.invoke("get_flow", { id })).value.data,
    );
    const source = stored.find((e) => e.id === "node-0");
    const answers = stored
      .filter((e) => e.type === "prompt")
      .every((e) => e.data.response.length === 100 * 1024);
    typed[count] = {
      median: median(latencies),
      p95: p95(latencies),
      saves,
      equal:
        source.data.sourceText === text &&
        source.data.response === text &&
        answers &&
        stored.length === count * 2 - 1,
    };
    frames[count] = await panZoom(app);
  }

  console.log(
    'opening a flow (Sessions "Open" to every node drawn), median of 3 runs (500: one run)',
  );
  for (const count of [50, 200, 500])
    console.log(
      `  ${String(count).padStart(3)} nodes ${fmt(opening[count])} ms`,
    );
  console.log(
    `  500 / 50: ${(opening[500] / opening[50]).toFixed(2)}×   target <= 5`,
  );
  console.log("typing 100 characters into the source node (key to frame)");
  for (const count of [2, 200]) {
    const t = typed[count];
    console.log(
      `  ${String(count).padStart(3)} nodes  median ${fmt(t.median)} ms  p95 ${fmt(t.p95)} ms  save_flow sent ${t.saves}  stored = typed: ${t.equal}`,
    );
  }
  console.log(
    `  200 / 2: median ${(typed[200].median / typed[2].median).toFixed(2)}×, p95 ${(typed[200].p95 / typed[2].p95).toFixed(2)}×   target <= 1.5`,
  );
  console.log("panning and zooming (frame time)");
  for (const count of [2, 200])
    console.log(
      `  ${String(count).padStart(3)} nodes  median ${fmt(median(frames[count]))} ms  p95 ${fmt(p95(frames[count]))} ms`,
    );
  console.log(
    `  200 / 2: median ${(median(frames[200]) / median(frames[2])).toFixed(2)}×, p95 ${(p95(frames[200]) / p95(frames[2])).toFixed(2)}×   target <= 2`,
  );
} finally {
  await app.stop();
}
