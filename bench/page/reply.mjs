// Large replies: the time from the page's call of get_setting to its parsed value, for stored
// texts of 1 KiB to 5 MiB, and get_flow of a flow whose document is five answers of 1 MiB (the
// long-answers flow). Also how many pieces the raw ipc:// body of the 5 MiB reply reaches the
// page in. Prints min/median/max of `rounds` calls each, the sizes interleaved. Given several
// builds, each runs in a program of its own, all open at once, and the rounds alternate between
// them, so that the machine's load falls on each alike.
//
//   node bench/page/reply.mjs [rounds=5] [binary…]   (after scripts/build; Xvfb is started when DISPLAY is unset)

import { median, program, start } from './common.mjs';

const rounds = Number(process.argv[2] ?? 5);
const binaries = process.argv.length > 3 ? process.argv.slice(3) : [program];
const sizes = [1 << 10, 256 << 10, 1 << 20, 5 << 20];

const timed = `
  const [cmd, args, done] = arguments;
  const t = performance.now();
  window.__HOST_INTERNALS__.invoke(cmd, args).then(
    (value) => done({ ms: performance.now() - t, length: JSON.stringify(value).length }),
    (error) => done({ error: String(error) }));`;

// The pieces of a raw call's body as the page's stream hands them over.
const pieces = `
  const [key, done] = arguments;
  fetch('ipc://localhost/get_setting', {
    method: 'POST', body: JSON.stringify({ key }), headers: { 'X-Body-Min-Length': '2' } })
    .then(async (response) => {
      const reader = response.body.getReader();
      let count = 0, bytes = 0;
      for (;;) {
        const { done: end, value } = await reader.read();
        if (end) break;
        count++;
        bytes += value.length;
      }
      done({ count, bytes });
    }, (error) => done({ error: String(error) }));`;

const prose = 'Lorem ipsum dolor sit amet, "consectetur" adipiscing elit.\n';
const text = (n) => prose.repeat(Math.ceil(n / prose.length)).slice(0, n);
const answer = text(1 << 20);
const nodes = Array.from({ length: 5 }, (_, i) => ({
  id: `n${i}`,
  type: 'prompt',
  position: { x: i * 400, y: 0 },
  data: { prompt: `p${i}`, response: answer },
}));
const flow = JSON.stringify({ nodes, edges: [] });
const cases = [
  ...sizes.map((size) => ({ label: `get_setting ${size >> 10} KiB`, cmd: 'get_setting', args: { key: `reply-${size}` } })),
  { label: 'get_flow 5 x 1 MiB', cmd: 'get_flow', args: { id: 'reply-flow' } },
];

async function open(binary) {
  const { app } = await start('program', binary);
  await app.driver.manage().setTimeouts({ script: 600000 });
  // A still page: an animated one makes every round trip wait for frames under Xvfb.
  await app.driver.executeScript(
    "history.pushState({}, '', '/help'); window.dispatchEvent(new PopStateEvent('popstate'));",
  );
  for (const size of sizes) {
    const saved = await app.invoke('save_setting', { key: `reply-${size}`, value: text(size) });
    if (!saved.ok) throw new Error(`save_setting: ${saved.error}`);
  }
  const savedFlow = await app.invoke('save_flow', { id: 'reply-flow', name: 'Reply', data: flow });
  if (!savedFlow.ok) throw new Error(`save_flow: ${savedFlow.error}`);
  return { binary, app, times: new Map(cases.map((c) => [c.label, []])) };
}

const programs = [];
try {
  for (const binary of binaries) programs.push(await open(binary));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  for (let round = 0; round < rounds; round++) {
    for (const p of round % 2 ? [...programs].reverse() : programs) {
      for (const c of round % 2 ? [...cases].reverse() : cases) {
        const r = await p.app.driver.executeAsyncScript(timed, c.cmd, c.args);
        if (r.error) throw new Error(`${c.label}: ${r.error}`);
        p.times.get(c.label).push(r.ms);
      }
    }
  }
  for (const p of programs) {
    const piecesOf = await p.app.driver.executeAsyncScript(pieces, `reply-${5 << 20}`);
    console.log(`\n${p.binary}\ncase                      ms min/median/max (${rounds} calls)`);
    for (const c of cases) {
      const xs = p.times.get(c.label);
      const f = (x) => x.toFixed(0);
      console.log(`${c.label.padEnd(25)} ${f(Math.min(...xs))}/${f(median(xs))}/${f(Math.max(...xs))}`);
    }
    console.log(`raw body of the 5 MiB reply: ${JSON.stringify(piecesOf)}`);
  }
} finally {
  for (const p of programs) await p.app.stop();
}
