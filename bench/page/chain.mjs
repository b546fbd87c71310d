// Chain benchmark in the real window, against the loopback Ollama stand-in:
//   1. 50 prompt nodes in a line, each answered 50 ms after its request: the whole chain's time
//      against 50 x 50 ms (target <= 1.2x), and the median gap between one answer and the next
//      request;
//   2. 20 nodes in a line with 1 MB answers: every save lands and the stored document ends equal
//      to what the canvas shows (each node draws the start of its answer).
//
//   node bench/page/chain.mjs        (after scripts/build; Xvfb is started when DISPLAY is unset)

import { startApp } from '../../tests/e2e/lib/app.js';
import { edge, openStoredFlow, pointOllamaAt, promptNode } from '../../tests/e2e/lib/chain.js';
import { storedDocument } from '../../tests/e2e/lib/editor.js';
import { startFakeOllama } from '../../tests/e2e/fake-ollama.js';
import { median } from './common.mjs';

const REPLY_MS = 50;

// A line of prompt nodes laid out in rows, so that the whole line fits the view.
function line(count, perRow = 10) {
  const elements = [];
  for (let i = 0; i < count; i++) {
    elements.push(
      promptNode(`n${i}`, (i % perRow) * 900, Math.floor(i / perRow) * 700, { promptTemplate: `Prompt n${i}` }),
    );
  }
  for (let i = 1; i < count; i++) elements.push(edge(`n${i - 1}`, `n${i}`));
  return elements;
}

// Clicks "Execute Chain" on the first node in the page and answers the milliseconds until the
// chain's end takes the Stop button away.
const runChain = `
  const [first, done] = arguments;
  const button = document.querySelector('.vue-flow__node[data-id="' + first + '"] .chain-btn');
  const start = performance.now();
  let seen = false;
  const observer = new MutationObserver(() => {
    const running = !!document.querySelector('.stop-button');
    if (running) seen = true;
    if (seen && !running) { observer.disconnect(); done({ ms: performance.now() - start, startedAt: Date.now() - (performance.now() - start) }); }
  });
  observer.observe(document.body, { subtree: true, childList: true });
  button.click();`;

// Counts the save_flow requests that go out on the call channel from now on, whichever way the
// page reaches it (the host object is frozen, so the count sits on the page's fetch), and those
// that carry the document raw.
const countSaves = `
  if (!window.__saveCount) {
    window.__saveCount = { calls: 0, raw: 0 };
    const realFetch = window.fetch;
    window.fetch = (url, init) => {
      if (String(url) === 'ipc://localhost/save_flow') {
        window.__saveCount.calls += 1;
        if (init && init.headers && init.headers['X-Raw-Arg']) window.__saveCount.raw += 1;
      }
      return realFetch(url, init);
    };
  }
  window.__saveCount.calls = 0;
  window.__saveCount.raw = 0;`;

async function chainOf(app, ollama, { count, answer, name }) {
  ollama.forget();
  ollama.answer(answer);
  const flowId = await openStoredFlow(app, name, line(count));
  await app.driver.executeScript(countSaves);
  const { ms: totalMs, startedAt } = await app.driver.executeAsyncScript(runChain, 'n0');
  const records = ollama.generationRecords();
  const gaps = [];
  for (let i = 1; i < records.length; i++) gaps.push(records[i].at - records[i - 1].answeredAt);
  const saves = await app.driver.executeScript('return window.__saveCount');
  const spans = records.map((r) => r.answeredAt - r.at);
  const meanGap = gaps.reduce((a, b) => a + b, 0) / Math.max(1, gaps.length);
  console.log(
    `  (${name}: first request ${records[0].at - startedAt} ms after the click, mean gap ${meanGap.toFixed(0)} ms,` +
      ` median request ${median(spans)} ms, end ${(startedAt + totalMs - records.at(-1).answeredAt).toFixed(0)} ms after the last answer)`,
  );
  return {
    flowId,
    totalMs,
    requests: records.length,
    gapMs: median(gaps),
    maxGapMs: Math.max(...gaps),
    spanMs: median(spans),
    saves,
  };
}

const savesText = (saves) => `${saves.calls} save_flow calls (${saves.raw} raw)`;

// What the canvas shows as each node's answer.
const shownAnswers = `
  const out = {};
  for (const n of document.querySelectorAll('.vue-flow__node')) {
    out[n.dataset.id] = n.querySelector('.response-text')?.textContent ?? '';
  }
  return out;`;

const ollama = await startFakeOllama();
const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await pointOllamaAt(app, ollama.address);

  const fast = await chainOf(app, ollama, {
    name: 'Bench chain of 50',
    count: 50,
    answer: (body) => ({ text: `Answer to ${body.prompt.split('\n').at(-1)}`, delayMs: REPLY_MS }),
  });
  const ideal = 50 * REPLY_MS;
  console.log(
    `50-node chain, ${REPLY_MS} ms per answer: ${fast.totalMs.toFixed(0)} ms against ${ideal} ms` +
      ` = ${(fast.totalMs / ideal).toFixed(2)}x (target <= 1.2x); ${fast.requests} requests;` +
      ` median gap from an answer to the next request ${fast.gapMs} ms; ${savesText(fast.saves)}`,
  );

  // Text as a model writes it: words and paragraphs, about 1 MB.
  const paragraph = 'The quick brown fox jumps over the lazy dog while the chain carries on. '.repeat(12) + '\n\n';
  const big = paragraph.repeat(Math.ceil((1 << 20) / paragraph.length)).slice(0, 1 << 20);
  const heavy = await chainOf(app, ollama, {
    name: 'Bench chain of 20 with 1 MB answers',
    count: 20,
    answer: (body) => ({ text: `${body.prompt.split('\n').at(-1)} ${big}` }),
  });
  // The last save may still be on its way when the chain ends.
  const deadline = Date.now() + 60000;
  let stored;
  let shown;
  let equal = false;
  while (Date.now() < deadline) {
    shown = await app.driver.executeScript(shownAnswers);
    try {
      stored = await storedDocument(app, heavy.flowId);
    } catch {
      continue;
    }
    const nodes = stored.filter((element) => element.position);
    equal =
      nodes.length === 20 &&
      nodes.every(
        // The node draws the start of a long answer.
        (n) =>
          n.data.response === `Prompt ${n.id} ${big}` &&
          shown[n.id].length > 0 &&
          n.data.response.trim().startsWith(shown[n.id]),
      );
    if (equal) break;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const storedMb = JSON.stringify(stored).length / (1 << 20);
  console.log(
    `20-node chain, 1 MB answers: ${heavy.totalMs.toFixed(0)} ms (median gap ${heavy.gapMs} ms, longest ${heavy.maxGapMs} ms); ${savesText(heavy.saves)};` +
      ` stored document ${storedMb.toFixed(1)} MB, ${equal ? 'equal to the canvas' : 'DIFFERENT from the canvas'}`,
  );
  if (!equal) process.exitCode = 1;
} finally {
  await app.stop();
  await ollama.close();
}
