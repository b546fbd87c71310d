// Long answers in the real window, against the loopback Ollama stand-in, in one program:
//  1. opening a flow of five prompt nodes whose answers are 1 KiB of prose (the base), 1 MiB of
//     one unbroken run of letters, and 1 MiB of prose, the three interleaved round by round:
//     from "Open" on the Sessions page to the end of the frame after every node is drawn
//     (target: within 3x the base), then, a second later, "Add Source" to the end of the frame
//     after its node is drawn (target: within 3x the base's click);
//  2. one node with a 10 MiB unbroken answer, and one whose answer is 256 KiB of "<think>" never
//     closed, opened the same way (no target);
//  3. a chain of five nodes, each answering 10 MiB: the longest time the page held its thread
//     between two ticks of a 10 ms timer, from "Execute Chain" until a few seconds after its end
//     (target: about 1 s at most), and the stored document checked whole;
//  4. one node answering 64 MiB of escaped characters (quotes, backslashes, tabs and line feeds,
//     16 M characters): from Execute until the answer is drawn (no target).
//
//   node bench/page/long.mjs [rounds=3] [case…]   cases: open, open10, think, chain, escaped
//     (after scripts/build; Xvfb is started when DISPLAY is unset; COBALT_RELAY_BINARY picks
//     another build)

import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from '../../tests/e2e/lib/app.js';
import { edge, openStoredFlow, pointOllamaAt, promptNode } from '../../tests/e2e/lib/chain.js';
import { By, goTo, storedDocument, until } from '../../tests/e2e/lib/editor.js';
import { startFakeOllama } from '../../tests/e2e/fake-ollama.js';
import { median, openCardScript } from './common.mjs';

const KiB = 1 << 10;
const MiB = 1 << 20;
const rounds = Number(process.argv[2] ?? 3);
const only = process.argv.slice(3);
const runs = (name) => only.length === 0 || only.includes(name);

const letters = (size) => 'abcdefghijklmnopqrstuvwxyz'.repeat(Math.ceil(size / 26)).slice(0, size);
const paragraph = 'The quick brown fox jumps over the lazy dog while the chain carries on. '.repeat(12) + '\n\n';
const prose = (size) => paragraph.repeat(Math.ceil(size / paragraph.length)).slice(0, size);

// Five prompt nodes in a row with the given answer, no provider chosen (the view is fitted at
// once on opening), joined one to the next.
function fiveNodes(answer, count = 5) {
  const elements = [];
  for (let i = 0; i < count; i++) {
    elements.push(
      promptNode(`n${i}`, i * 900, 0, {
        promptTemplate: `Step ${i}`,
        response: answer,
        modelProvider: '',
        selectedModel: '',
      }),
    );
  }
  for (let i = 1; i < count; i++) elements.push(edge(`n${i - 1}`, `n${i}`));
  return elements;
}

// Clicks "Open" on the session's card; answers the time (ms since the epoch) of the end of the
// frame after every one of `count` nodes is drawn.
const openScript = `
  const [name, count, done] = arguments;
${openCardScript}  open.click();
  (async () => {
    while (!drawn()) await frame();
    await frame();
    setTimeout(() => done(Date.now()));
  })();`;

// Clicks "Add Source"; answers the time of the end of the frame after its node is drawn.
const addSourceScript = `
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const before = document.querySelectorAll('.vue-flow__node').length;
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add Source');
  button.click();
  (async () => {
    for (;;) {
      const nodes = document.querySelectorAll('.vue-flow__node');
      if (nodes.length > before && [...nodes].every((n) => n.style.visibility !== 'hidden')) break;
      await frame();
    }
    await frame();
    setTimeout(() => done(Date.now()));
  })();`;

async function store(app, id, name, elements) {
  const saved = await app.invoke('save_flow', {
    id,
    name,
    data: JSON.stringify(elements),
  });
  if (!saved.ok) throw new Error(`save_flow: ${saved.error}`);
}

// Opens the stored flow from the Sessions page, then clicks "Add Source" a second later; both
// timed from the driver's side, so that a page still busy when the script is sent counts.
async function openAndClick(app, name, count) {
  await goTo(app, '/sessions');
  await app.driver.wait(until.elementLocated(By.xpath(`//h3[normalize-space(.)=${JSON.stringify(name)}]`)), 20000);
  const opened = Date.now();
  const openEnd = await app.driver.executeAsyncScript(openScript, name, count);
  await sleep(1000);
  const clicked = Date.now();
  const clickEnd = await app.driver.executeAsyncScript(addSourceScript);
  return { open: openEnd - opened, click: clickEnd - clicked };
}

// A timer that ticks every 10 ms and keeps the longest gap between two ticks.
const heartbeatStart = `
  window.__beat = { longest: 0, last: performance.now(), gaps: [] };
  window.__beat.timer = setInterval(() => {
    const now = performance.now();
    const gap = now - window.__beat.last;
    if (gap > window.__beat.longest) window.__beat.longest = gap;
    if (gap > 200) window.__beat.gaps.push(Math.round(gap));
    window.__beat.last = now;
  }, 10);`;
const heartbeatStop = `
  clearInterval(window.__beat.timer);
  const now = performance.now();
  return { longest: Math.max(window.__beat.longest, now - window.__beat.last), gaps: window.__beat.gaps };`;

// Clicks a button in a node; answers when the chain's end takes the Stop button away.
const runChainScript = `
  const [first, done] = arguments;
  const button = document.querySelector('.vue-flow__node[data-id="' + first + '"] .chain-btn');
  let seen = false;
  const observer = new MutationObserver(() => {
    const running = !!document.querySelector('.stop-button');
    if (running) seen = true;
    if (seen && !running) { observer.disconnect(); done(Date.now()); }
  });
  observer.observe(document.body, { subtree: true, childList: true });
  button.click();`;

// Clicks Execute in a node; answers when its answer box holds more than a little text.
const executeScript = `
  const [id, done] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  document.querySelector('.vue-flow__node[data-id="' + id + '"] .execute-btn').click();
  (async () => {
    for (;;) {
      const box = document.querySelector('.vue-flow__node[data-id="' + id + '"] .response-text');
      if (box && box.textContent.length > 100) break;
      await frame();
    }
    await frame();
    setTimeout(() => done(Date.now()));
  })();`;

// The stand-in for the escaped answer: a body given as bytes, sent as it is.
async function rawServer() {
  const state = { generate: Buffer.from('{"response":"small","done":true}') };
  const models = JSON.stringify({
    models: [{ name: 'llama2:latest', modified_at: 0, size: 1 }],
  });
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const send = (body) => {
        res.writeHead(200, {
          'Content-Type': 'application/json',
          'Content-Length': body.length,
        });
        res.end(body);
      };
      if (req.url === '/api/version') return send(Buffer.from('{"version":"0.6.0"}'));
      if (req.url === '/api/tags') return send(Buffer.from(models));
      if (req.url === '/api/generate') return send(state.generate);
      res.writeHead(404).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    state,
    address: `http://127.0.0.1:${server.address().port}`,
    close: () => server.close(),
  };
}

// Each case in a program of its own, pointed at the stand-in.
async function inProgram(address, body) {
  const app = await startApp();
  try {
    await app.driver.manage().setTimeouts({ script: 900000 });
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    await pointOllamaAt(app, address);
    await body(app);
  } finally {
    await app.stop();
  }
}

const say = (line) => console.log(line);
const ollama = await startFakeOllama();
try {
  if (runs('open'))
    await inProgram(ollama.address, async (app) => {
      const cases = [
        {
          name: 'Long base',
          what: 'five 1 KiB answers (base)',
          answer: prose(KiB),
        },
        {
          name: 'Long unbroken',
          what: 'five 1 MiB unbroken answers',
          answer: letters(MiB),
        },
        {
          name: 'Long prose',
          what: 'five 1 MiB prose answers',
          answer: prose(MiB),
        },
      ];
      // A flow of its own for each round: the click adds a node to the flow it opened.
      for (const c of cases) {
        for (let round = 0; round < rounds; round++) {
          await store(app, `bench-${c.name}-${round}`, `${c.name} ${round}`, fiveNodes(c.answer));
        }
        c.open = [];
        c.click = [];
      }
      for (let round = 0; round < rounds; round++)
        for (const c of cases) {
          const { open, click } = await openAndClick(app, `${c.name} ${round}`, 5);
          c.open.push(open);
          c.click.push(click);
          console.error(`${c.what}, round ${round + 1}: open ${open} ms, click ${click} ms`);
        }
      const [base] = cases;
      say(`| case | open, median (min–max) | × base | Add Source drawn, median (min–max) | × base |`);
      say('|---|---|---|---|---|');
      for (const c of cases) {
        const ratio = (xs, ys) => (median(xs) / median(ys)).toFixed(2);
        say(
          `| ${c.what} | ${median(c.open)} ms (${Math.min(...c.open)}–${Math.max(...c.open)}) | ${ratio(c.open, base.open)}× |` +
            ` ${median(c.click)} ms (${Math.min(...c.click)}–${Math.max(...c.click)}) | ${ratio(c.click, base.click)}× |`,
        );
      }
    });

  if (runs('open10'))
    await inProgram(ollama.address, async (app) => {
      await store(app, 'bench-long-10', 'Long 10 MiB', fiveNodes(letters(10 * MiB), 1));
      const { open, click } = await openAndClick(app, 'Long 10 MiB', 1);
      say(`one 10 MiB unbroken answer: open ${open} ms, Add Source drawn ${click} ms`);
    });

  if (runs('think'))
    await inProgram(ollama.address, async (app) => {
      await store(app, 'bench-long-think', 'Long think', fiveNodes('<think>'.repeat((256 * KiB) / 7), 1));
      const { open, click } = await openAndClick(app, 'Long think', 1);
      say(`one answer of 256 KiB of unclosed "<think>": open ${open} ms, Add Source drawn ${click} ms`);
    });

  if (runs('chain'))
    await inProgram(ollama.address, async (app) => {
      const big = letters(10 * MiB);
      ollama.answer((body) => ({
        text: `${body.prompt.split('\n').at(-1)} ${big}`,
      }));
      const elements = [];
      for (let i = 0; i < 5; i++) elements.push(promptNode(`c${i}`, i * 900, 0, { promptTemplate: `Prompt c${i}` }));
      for (let i = 1; i < 5; i++) elements.push(edge(`c${i - 1}`, `c${i}`));
      const flowId = await openStoredFlow(app, 'Long chain', elements);
      await app.driver.executeScript(heartbeatStart);
      const started = Date.now();
      const ended = await app.driver.executeAsyncScript(runChainScript, 'c0');
      await sleep(5000);
      const beat = await app.driver.executeScript(heartbeatStop);
      const stored = await storedDocument(app, flowId);
      const whole = stored.filter((e) => e.position).every((n) => n.data.response === `Prompt ${n.id} ${big}`);
      say(
        `chain of five nodes answering 10 MiB: ${ended - started} ms; the page held for at most ${beat.longest.toFixed(0)} ms` +
          ` (target about 1000 ms; holds over 200 ms: ${beat.gaps.join(', ') || 'none'}); stored whole: ${whole}`,
      );
      if (!whole) process.exitCode = 1;
    });

  if (runs('escaped')) {
    const server = await rawServer();
    try {
      await inProgram(server.address, async (app) => {
        const head = '{"model":"llama2:latest","response":"';
        const tail = '","done":true}';
        const unit = '\\"\\\\\\t\\n';
        const room = 64 * MiB - head.length - tail.length;
        server.state.generate = Buffer.from(head + unit.repeat(Math.floor(room / unit.length)) + tail, 'latin1');
        await openStoredFlow(app, 'Long escaped', [promptNode('E', 100, 100, { promptTemplate: 'Escape' })]);
        await app.driver.wait(
          async () =>
            app.driver.executeScript(
              `const b = document.querySelector('.vue-flow__node[data-id="E"] .execute-btn'); return b && !b.disabled;`,
            ),
          20000,
        );
        const started = Date.now();
        const shownAt = await app.driver.executeAsyncScript(executeScript, 'E');
        say(`64 MiB answer of escaped characters: drawn ${shownAt - started} ms after Execute`);
      });
    } finally {
      server.close();
    }
  }
} finally {
  await ollama.close();
}
