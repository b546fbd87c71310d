// A loopback stand-in for an Ollama server: the three endpoints the program uses, and a record
// of the requests it got.
import http from 'node:http';
import net from 'node:net';

export async function startFakeOllama() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, body });
      const reply = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.url === '/api/version') return reply(200, { version: '0.6.0' });
      if (req.url === '/api/tags') {
        return reply(200, {
          models: [{ name: 'llama2:latest', modified_at: '2024-05-01T10:00:00Z', size: 3825819519 }],
        });
      }
      if (req.url === '/api/generate') {
        return reply(200, { model: 'llama2:latest', response: 'Hello from the fake server', done: true });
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
    close: () => new Promise((resolve) => server.close(resolve)),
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
