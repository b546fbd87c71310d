// What an Ollama answer inside its limit costs the program and its web processes together: the
// peak resident size of the whole process tree above its idle size, sampled every few ms. Each
// case is measured two ways, each in a fresh program against a loopback stand-in:
//   call  the page's own call of the command, its reply kept by the page (as the answer's cost
//         was first measured);
//   node  the way a person gets it: the Ollama node's refresh button for a models list, its
//         Execute for a generation, until the node shows it and the save that follows has
//         landed (also given until that save is sent).
//
//   node bench/page/answers.mjs [rounds=1] [case…]   (after scripts/build, about 3 minutes;
//   COBALT_RELAY_BINARY picks another build, ANSWER_TRACE=1 prints the sizes as they go)

import fs from 'node:fs';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from '../../tests/e2e/lib/app.js';
import { openStoredFlow, pointOllamaAt, promptNode } from '../../tests/e2e/lib/chain.js';
import { median, tree } from './common.mjs';

const MiB = 1 << 20;
const LIST_LIMIT = 4 * MiB;
const ANSWER_LIMIT = 64 * MiB;
const MODEL = 'llama2:latest';
const SMALL_LIST = JSON.stringify({ models: [{ name: MODEL, modified_at: 0, size: 1 }] });

// An answer of exactly `size` bytes: `head`, then `fill` repeated, then `tail`.
function exactly(size, head, fill, tail) {
  const room = size - head.length - tail.length;
  const body = Buffer.alloc(size);
  body.write(head, 0, 'latin1');
  if (typeof fill === 'number') body.fill(fill, head.length, head.length + room);
  else body.fill(fill, head.length, head.length + room, 'latin1');
  body.write(tail, head.length + room, 'latin1');
  return body;
}

// A list of `item`s separated by commas, exactly `size` bytes with blanks before its end.
function list(size, item) {
  const head = '{"models":[';
  const count = Math.floor((size - head.length - 2 + 1) / (item.length + 1));
  const items = Array(count).fill(item).join(',');
  return exactly(size, head + items, ' ', ']}');
}

const words = 'The answer goes on, line after line, as a model writes it.\\n';

const cases = [
  {
    name: 'list-zeros',
    what: 'models list of 4 MiB, two million elements `0`',
    target: 300,
    kind: 'list',
    body: () => list(LIST_LIMIT, '0'),
  },
  {
    name: 'list-objects',
    what: 'models list of 4 MiB, 1.4 million `{}`',
    target: 300,
    kind: 'list',
    body: () => list(LIST_LIMIT, '{}'),
  },
  {
    name: 'text',
    what: 'generation of 64 MiB, plain text',
    target: 450,
    kind: 'generate',
    body: () => exactly(ANSWER_LIMIT, '{"model":"llama2:latest","response":"', words, '","done":true}'),
  },
  {
    name: 'not-utf8',
    what: 'generation of 64 MiB of bytes that are not UTF-8',
    target: 450,
    kind: 'generate',
    body: () => exactly(ANSWER_LIMIT, '{"model":"llama2:latest","response":"', 0xff, '","done":true}'),
  },
  {
    name: 'long-number',
    what: 'generation whose `total_duration` has 64 million digits',
    target: 450,
    kind: 'generate',
    body: () => exactly(ANSWER_LIMIT, '{"response":"ok","total_duration":1', '7', '}'),
  },
  {
    name: 'long-model',
    what: 'generation with a 64 MiB `model` member',
    target: 450,
    kind: 'generate',
    body: () => exactly(ANSWER_LIMIT, '{"response":"ok","model":"', 'm', '"}'),
  },
  {
    name: 'long-error',
    what: 'generation with a 64 MiB `error` member',
    target: 450,
    kind: 'generate',
    body: () => exactly(ANSWER_LIMIT, '{"error":"', 'e', '"}'),
  },
];

// A case still going after this long is reported as such, with its peak so far.
const CAP_MS = Number(process.env.ANSWER_CAP_MS ?? 300000);

const rounds = Number(process.argv[2] ?? 1);
const only = process.argv.slice(3);
const chosen = only.length ? cases.filter((c) => only.includes(c.name)) : cases;

// The stand-in: a small list and a small answer until the case's body is switched on.
async function startServer() {
  const state = { tags: Buffer.from(SMALL_LIST), generate: Buffer.from('{"response":"small"}') };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const send = (body) => {
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
        res.end(body);
      };
      if (req.url === '/api/version') return send(Buffer.from('{"version":"0.6.0"}'));
      if (req.url === '/api/tags') return send(state.tags);
      if (req.url === '/api/generate') return send(state.generate);
      res.writeHead(404).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { state, address: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const pageKb = 4;
function rssKb(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * pageKb;
  } catch {
    return 0;
  }
}
function name(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Samples the tree's resident sizes every few ms until stopped: the largest sum, and the largest
// size of each process.
function sampler(app) {
  let pids = tree(app);
  let peak = 0;
  const sums = [];
  const each = new Map();
  let running = true;
  const relist = setInterval(() => (pids = tree(app)), 250);
  const started = Date.now();
  let traced = 0;
  const done = (async () => {
    while (running) {
      let sum = 0;
      const now = [];
      for (const pid of pids) {
        const kb = rssKb(pid);
        sum += kb;
        now.push(`${name(pid).slice(0, 9)} ${(kb / 1024).toFixed(0)}`);
        each.set(pid, Math.max(each.get(pid) ?? 0, kb));
      }
      peak = Math.max(peak, sum);
      sums.push([Date.now(), sum]);
      // ANSWER_TRACE=1: the sizes every 250 ms, to see which step holds what.
      if (process.env.ANSWER_TRACE && Date.now() - started >= traced) {
        console.log(`  ${((Date.now() - started) / 1000).toFixed(2)} s: ${now.join(', ')} MiB`);
        traced += 250;
      }
      await sleep(5);
    }
  })();
  return async () => {
    running = false;
    clearInterval(relist);
    await done;
    // The largest sum before a time (the page's clock is the machine's).
    const peakBefore = (at) => Math.max(0, ...sums.filter(([t]) => t < at).map(([, sum]) => sum));
    return { peak, each, peakBefore };
  };
}

// Idle: the median of a second of samples.
async function idleOf(app) {
  const sums = [];
  const each = new Map();
  for (let i = 0; i < 50; i++) {
    let sum = 0;
    for (const pid of tree(app)) {
      const kb = rssKb(pid);
      sum += kb;
      if (!each.has(pid)) each.set(pid, []);
      each.get(pid).push(kb);
    }
    sums.push(sum);
    await sleep(20);
  }
  return { sum: median(sums), each: new Map([...each].map(([pid, xs]) => [pid, median(xs)])) };
}

// Counts the page's save_flow calls and those settled.
const watchSaves = `
  window.__saves = { sent: 0, settled: 0, firstAt: null };
  const realFetch = window.fetch;
  window.fetch = (url, init) => {
    const save = String(url) === 'ipc://localhost/save_flow';
    if (save) window.__saves.sent += 1;
    if (save && window.__saves.firstAt === null) window.__saves.firstAt = Date.now();
    const call = realFetch(url, init);
    if (save) call.finally(() => (window.__saves.settled += 1)).catch(() => {});
    return call;
  };`;

// What the node shows, shortly: its status text, the answer's length and start, the model list's length.
const shown = `
  const node = document.querySelector('.vue-flow__node[data-id="P"]');
  const answer = node.querySelector('.response-text');
  const text = answer ? answer.textContent : '';
  return {
    executing: !!node.querySelector('.prompt-node.executing') || text === 'Executing...',
    status: node.querySelector('.status-text')?.textContent.slice(0, 300) ?? '',
    answerLength: text.length,
    answerStart: text.slice(0, 160),
    options: node.querySelectorAll('.provider-interface select option').length,
    saves: window.__saves,
  };`;

// Polls what the node shows until `check` holds; a page too busy to answer counts as not yet.
async function until(app, check, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    let timer;
    const state = await Promise.race([
      app.driver.executeScript(shown),
      new Promise((resolve, reject) => {
        timer = setTimeout(
          () => reject(new Error(`${what}: the page did not answer`)),
          Math.max(0, deadline - Date.now()),
        );
      }),
    ]).finally(() => clearTimeout(timer));
    if (check(state)) return state;
    if (Date.now() > deadline) throw new Error(`${what}: still ${JSON.stringify(state)}`);
    await sleep(200);
  }
}

// The page's call alone, its reply kept by the page; only a summary goes back to the driver.
const callAlone = `
  const [command, args, done] = arguments;
  const started = Date.now();
  window.__HOST_INTERNALS__.invoke(command, args).then(
    (reply) => {
      window.__kept = reply;
      // A summary that copies none of a long reply.
      const text = Array.isArray(reply) ? JSON.stringify(reply.slice(0, 2)) : String(reply?.text ?? reply);
      done({ status: 'replied', length: Array.isArray(reply) ? reply.length : (reply?.text?.length ?? 0), start: text.slice(0, 120), ms: Date.now() - started });
    },
    (error) => {
      window.__kept = error;
      done({ status: 'failed', length: String(error).length, start: String(error).slice(0, 120), ms: Date.now() - started });
    },
  );`;

// Runs `act` with the tree sampled from just before it; answers the peaks above idle.
async function sampled(app, act) {
  const idle = await idleOf(app);
  const stop = sampler(app);
  const started = Date.now();
  let outcome;
  let finished = true;
  try {
    outcome = await act(() => Math.max(0, started + CAP_MS - Date.now()));
  } catch (error) {
    finished = false;
    outcome = { status: `not done after ${CAP_MS} ms: ${error.message.slice(0, 200)}` };
  }
  const took = Date.now() - started;
  const { peak, each, peakBefore } = await stop();
  const byName = {};
  for (const [pid, kb] of each) {
    const label = name(pid);
    byName[label] = (byName[label] ?? 0) + (kb - (idle.each.get(pid) ?? 0)) / 1024;
  }
  const upTo = outcome?.saveAt ? (peakBefore(outcome.saveAt) - idle.sum) / 1024 : null;
  return { above: (peak - idle.sum) / 1024, upTo, idle: idle.sum / 1024, byName, took, outcome, finished };
}

async function measureCall(item, server) {
  const app = await startApp();
  try {
    await app.driver.manage().setTimeouts({ script: CAP_MS + 60000 });
    if (item.kind === 'list') server.state.tags = item.body();
    else server.state.generate = item.body();
    await sleep(3000);
    const command = item.kind === 'list' ? 'list_ollama_models' : 'generate_ollama_text';
    return await sampled(app, async () => {
      const outcome = await app.driver.executeAsyncScript(callAlone, command, {
        address: server.address,
        model: MODEL,
        prompt: 'Say something long',
      });
      await sleep(2000);
      return outcome;
    });
  } finally {
    await app.stop();
  }
}

async function measureNode(item, server) {
  const app = await startApp();
  try {
    await app.driver.manage().setTimeouts({ script: CAP_MS + 60000 });
    await pointOllamaAt(app, server.address);
    await openStoredFlow(app, `Answer ${item.name}`, [
      promptNode('P', 100, 100, { promptTemplate: 'Say something long' }),
    ]);
    await until(app, (s) => s.status === 'Ollama is connected and ready', 30000, 'ready');
    await app.driver.executeScript(watchSaves);
    if (item.kind === 'list') server.state.tags = item.body();
    else server.state.generate = item.body();
    await sleep(3000);
    const button = item.kind === 'list' ? '.refresh-btn' : '.execute-btn';
    return await sampled(app, async (left) => {
      await app.driver.executeScript(`document.querySelector('.vue-flow__node[data-id="P"] ${button}').click()`);
      if (item.kind === 'list') {
        // The refresh is done once the list has changed or its failure is shown.
        await until(app, (s) => s.options !== 2 || s.status.startsWith('Error:'), left(), 'the list');
        await sleep(3000);
      } else {
        await sleep(500);
        await until(app, (s) => !s.executing, left(), 'the answer');
        await until(app, (s) => s.saves.sent > 0 && s.saves.settled === s.saves.sent, left(), 'the save');
        await sleep(2000);
      }
      const s = await app.driver.executeScript(shown);
      return {
        status: s.status.slice(0, 120),
        length: item.kind === 'list' ? s.options - 1 : s.answerLength,
        start: s.answerStart.slice(0, 120),
        saveAt: s.saves.firstAt,
      };
    });
  } finally {
    await app.stop();
  }
}

const ways = [
  ['call', measureCall],
  ['node', measureNode],
];

// The harness's Xvfb goes with the process's exit.
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

const server = await startServer();
const results = new Map();
try {
  for (let r = 0; r < rounds; r++) {
    for (const item of chosen) {
      for (const [way, measure] of ways) {
        server.state.tags = Buffer.from(SMALL_LIST);
        server.state.generate = Buffer.from('{"response":"small"}');
        const m = await measure(item, server);
        const key = `${item.name} ${way}`;
        if (!results.has(key)) results.set(key, []);
        results.get(key).push(m);
        const parts = Object.entries(m.byName)
          .map(([label, mib]) => `${label} ${mib.toFixed(0)}`)
          .join(', ');
        console.log(
          `${key}: +${m.above.toFixed(0)} MiB above ${m.idle.toFixed(0)} MiB idle` +
            (m.upTo === null ? '' : ` (+${m.upTo.toFixed(0)} MiB until the save is sent)`) +
            ` (each process's own peak: ${parts}); ${m.took} ms; ${JSON.stringify(m.outcome)}`,
        );
      }
    }
  }
} finally {
  server.close();
}

const asMb = (mib) => (mib * MiB) / 1e6;
const figure = (mib) => (mib === null ? '-' : `+${mib.toFixed(0)} MiB (${asMb(mib).toFixed(0)} MB)`);
const web = (runs) => median(runs.map((m) => m.byName.WebKitWebProces ?? 0));
console.log(
  "\nanswer | the page's call: peak above idle, program + web processes (of which the web process) |" +
    ' the node: until the save is sent | with the save | target | met',
);
for (const item of chosen) {
  const call = results.get(`${item.name} call`);
  const node = results.get(`${item.name} node`);
  const late = [...call, ...node].some((m) => !m.finished) ? ` (not done within ${CAP_MS / 1000} s)` : '';
  const callPeak = median(call.map((m) => m.above));
  const upTo = node.every((m) => m.upTo !== null) ? median(node.map((m) => m.upTo)) : null;
  const whole = median(node.map((m) => m.above));
  const met = [callPeak, upTo ?? whole, whole].map((x) => (asMb(x) <= item.target && !late ? 'yes' : 'no'));
  console.log(
    `${item.what} | ${figure(callPeak)} (${web(call).toFixed(0)} MiB) | ${figure(upTo)} | ${figure(whole)}${late}` +
      ` | <= ${item.target} MB | ${met.join(' / ')}`,
  );
}
process.exit(0);
