// Long replies whose page has gone: 40 generate_ollama_text calls with answers of 2.6 MB in
// flight at the loopback Ollama stand-in, then the page reloads and the stand-in answers them
// all. Prints the page process's resident memory before the calls (on /help, settled) and once
// every answer has come and the host has handled it, for `rounds` rounds in a fresh program each.
// Given several builds, their rounds alternate.
//
//   node bench/page/pushed.mjs [rounds=3] [binary…]   (after scripts/build; Xvfb is started when DISPLAY is unset)

import { setTimeout as sleep } from 'node:timers/promises';

import { median, program } from './common.mjs';
import { startApp } from '../../tests/e2e/lib/app.js';
import { pointOllamaAt } from '../../tests/e2e/lib/chain.js';
import { goTo } from '../../tests/e2e/lib/editor.js';
import { programPid } from '../../tests/e2e/lib/native.js';
import { pageProcess, residentMb } from '../../tests/e2e/lib/pageProcess.js';
import { startFakeOllama } from '../../tests/e2e/fake-ollama.js';

const rounds = Number(process.argv[2] ?? 3);
const binaries = process.argv.length > 3 ? process.argv.slice(3) : [program];
const CALLS = 40;
const ANSWER = 'An answer of some length. '.repeat(100000);

// Waits until the resident memory of `pid` has held within 2 MB for 3 s; answers it.
async function settled(pid) {
  let last = residentMb(pid);
  for (let still = 0; still < 6; ) {
    await sleep(500);
    const now = residentMb(pid);
    still = Math.abs(now - last) < 2 ? still + 1 : 0;
    last = now;
  }
  return last;
}

async function round(binary, ollama) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  ollama.forget();
  ollama.answer(() => ({ text: ANSWER, until: held }));
  const app = await startApp({ binary });
  try {
    await pointOllamaAt(app, ollama.address);
    await goTo(app, '/help');
    const pid = await programPid(app);
    const before = await settled(await pageProcess(pid));
    await app.driver.executeScript(
      `for (let i = 0; i < arguments[0]; i++)
         window.__HOST_INTERNALS__.invoke('generate_ollama_text', { address: arguments[1], model: 'llama2:latest', prompt: 'p' + i }).catch(() => {});`,
      CALLS,
      ollama.address,
    );
    while (ollama.generations().length < CALLS) await sleep(50);
    await app.driver.navigate().refresh();
    await app.waitForPage();
    await goTo(app, '/help');
    release();
    while (!ollama.generationRecords().every((r) => r.answeredAt)) await sleep(50);
    const after = await settled(await pageProcess(pid));
    return { before, after };
  } finally {
    release();
    await app.stop();
  }
}

const ollama = await startFakeOllama();
const results = new Map(binaries.map((b) => [b, []]));
try {
  for (let r = 0; r < rounds; r++)
    for (const binary of r % 2 ? [...binaries].reverse() : binaries) results.get(binary).push(await round(binary, ollama));
} finally {
  await ollama.close();
}
for (const [binary, xs] of results) {
  const f = (x) => x.toFixed(0);
  const grown = xs.map((x) => x.after - x.before);
  console.log(`\n${binary}`);
  console.log(`page process before, MB: ${xs.map((x) => f(x.before)).join(' ')}`);
  console.log(`after ${CALLS} replies and a reload, MB: ${xs.map((x) => f(x.after)).join(' ')}`);
  console.log(`grown min/median/max, MB: ${f(Math.min(...grown))}/${f(median(grown))}/${f(Math.max(...grown))}`);
}
