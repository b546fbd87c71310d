// A loopback stand-in for an Ollama server: the three endpoints the program uses, and a record
// of the requests it got.
//
//   const ollama = await startFakeOllama();
//   ollama.answer((body) => ({ text: 'Hi ' + body.prompt }));   // every later generation
//   ollama.answer({ status: 500 });                             // a fixed reply
//   ollama.generations()   // the parsed /api/generate bodies, in arrival order
//   ollama.listModels([…])  // the models of every later /api/tags answer
//
// A generation reply is an object with any of:
//   text     the answer's text ("Hello from the fake server" otherwise)
//   model    the model the server names ("llama2:latest" otherwise)
//   status   an HTTP error status; `error` then gives the server's error text
//   delayMs  wait this long before answering (a slow model)
//   until    a promise the answer waits for (answers held until the test lets them go)
//   stallAfter  send the head and this many bytes of the body, then nothing more (a server that
//               hangs in the middle of its answer); the connection stays open until `close()`
//   raw      the whole body as sent, a text no server library would make (status 200)
// `stall(path)` makes the server accept requests for `path` ("/api/version", "/api/tags") and
// never answer them; `stall(path, false)` ends that.
// Each request record holds `method`, `path`, `body` (text), `at` (arrival, ms since the epoch)
// and, once answered, `answeredAt`.
import http from 'node:http';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const DEFAULT_MODELS = [{ name: 'llama2:latest', modified_at: '2024-05-01T10:00:00Z', size: 3825819519 }];

function parseBody(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export async function startFakeOllama({ models: listed = DEFAULT_MODELS } = {}) {
  let models = listed;
  const requests = [];
  let generationReply = () => ({});
  const stalled = new Set();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      const record = { method: req.method, path: req.url, body, at: Date.now() };
      requests.push(record);
      let stallAfter = null;
      const reply = (status, value, raw = null) => {
        if (res.destroyed) return;
        const text = raw ?? JSON.stringify(value);
        res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        if (stallAfter !== null) return res.write(text.slice(0, stallAfter));
        res.end(text);
        record.answeredAt = Date.now();
      };
      if (stalled.has(req.url)) return;
      if (req.url === '/api/version') return reply(200, { version: '0.6.0' });
      if (req.url === '/api/tags') return reply(200, { models });
      if (req.url === '/api/generate') {
        const request = parseBody(body) ?? {};
        const answer = generationReply(request) ?? {};
        if (answer.delayMs) await sleep(answer.delayMs);
        if (answer.until) await answer.until;
        stallAfter = answer.stallAfter ?? null;
        if (answer.raw !== undefined) return reply(200, null, answer.raw);
        if (answer.status) return reply(answer.status, { error: answer.error ?? 'model runner crashed' });
        return reply(200, {
          model: answer.model ?? 'llama2:latest',
          created_at: new Date().toISOString(),
          response: answer.text ?? 'Hello from the fake server',
          done: true,
          total_duration: 5000000,
          load_duration: 1000000,
          prompt_eval_count: 12,
          eval_count: 40,
        });
      }
      return reply(404, { error: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    address: `http://127.0.0.1:${port}`,
    requests,
    hits: (path) => requests.filter((r) => r.path === path).length,
    // Every later generation is answered by this function of the request body, or this object.
    answer(replyOrFunction) {
      generationReply = typeof replyOrFunction === 'function' ? replyOrFunction : () => replyOrFunction;
    },
    // Every later /api/tags answer lists these.
    listModels(list) {
      models = list;
    },
    generations: () => requests.filter((r) => r.path === '/api/generate').map((r) => parseBody(r.body)),
    generationRecords: () => requests.filter((r) => r.path === '/api/generate'),
    forget: () => requests.splice(0, requests.length),
    stall(path, on = true) {
      if (on) stalled.add(path);
      else stalled.delete(path);
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

// An address on which nothing listens: a port that was free a moment ago.
export function closedAddress() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
}
