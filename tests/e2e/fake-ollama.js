// A loopback stand-in for an Ollama server: the three endpoints the program uses, and a record
// of the requests it got.
//
//   const ollama = await startFakeOllama();
//   ollama.answer((body) => ({ text: 'Hi ' + body.prompt }));   // every later generation
//   ollama.answer({ status: 500 });                             // a fixed reply
//   ollama.generations()   // the parsed /api/generate bodies, in arrival order
//
// A generation reply is an object with any of:
//   text     the answer's text ("Hello from the fake server" otherwise)
//   model    the model the server names ("llama2:latest" otherwise)
//   status   an HTTP error status; `error` then gives the server's error text
//   delayMs  wait this long before answering (a slow model)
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

export async function startFakeOllama({ models = DEFAULT_MODELS } = {}) {
  const requests = [];
  let generationReply = () => ({});
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      const record = { method: req.method, path: req.url, body, at: Date.now() };
      requests.push(record);
      const reply = (status, value) => {
        if (res.destroyed) return;
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
        record.answeredAt = Date.now();
      };
      if (req.url === '/api/version') return reply(200, { version: '0.6.0' });
      if (req.url === '/api/tags') return reply(200, { models });
      if (req.url === '/api/generate') {
        const request = parseBody(body) ?? {};
        const answer = generationReply(request) ?? {};
        if (answer.delayMs) await sleep(answer.delayMs);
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
    generations: () => requests.filter((r) => r.path === '/api/generate').map((r) => parseBody(r.body)),
    generationRecords: () => requests.filter((r) => r.path === '/api/generate'),
    forget: () => requests.splice(0, requests.length),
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
