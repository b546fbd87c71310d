// The window sent to something it cannot show in place of the application (a web address that
// cannot be reached, a page object of HTML, a data address that cannot be read): the
// application's page stays as it was, the same document with its calls working, what was just
// typed is stored, and nothing lands in the Downloads folder.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { openStoredFlow, sourceNode } from './lib/chain.js';
import { eventually, screenshot, storedDocument } from './lib/editor.js';

const TYPED = 'Typed before the window was sent away';

// A loopback port with nothing listening on it.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const downloaded = (app) => {
  const folder = path.join(app.home, 'Downloads');
  return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
};

// What shows that the page is the one sent away: its marker, its route and its host object.
const pageFacts = (app) =>
  app.driver.executeScript(
    'return { href: location.href, same: window.__before === true, host: !!window.__HOST_INTERNALS__ }',
  );
const SAME_PAGE = { href: 'app://localhost/editor', same: true, host: true };

describe('a navigation the window cannot show keeps the application', () => {
  let server;
  let base;
  let refused;

  before(async () => {
    // Plain HTTP, which an https address reaches with a TLS greeting it cannot answer; /slow
    // answers after two seconds.
    server = http.createServer((req, res) => {
      const answer = () => {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end('plain');
      };
      if (req.url === '/slow') setTimeout(answer, 2000);
      else answer();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `127.0.0.1:${server.address().port}`;
    refused = await closedPort();
  });
  after(() => server?.close());

  // A program of its own for each case, so that one case's fault does not carry into the next.
  async function withApp(run) {
    const app = await startApp();
    try {
      await app.driver.manage().window().setRect({ width: 1400, height: 900 });
      await run(app);
    } finally {
      await app.stop();
    }
  }

  // Each is a script that sends the window away from inside the page.
  const targets = [
    ['a refused port', () => `location.href = 'http://127.0.0.1:${refused}/x'`],
    // A label longer than 63 letters: the resolver refuses the name itself, so no query leaves
    // the machine, and the load fails as for a host that does not exist.
    ['an unknown host', () => `location.href = 'http://${'a'.repeat(64)}.invalid/'`],
    ['https to a plain-http server', () => `location.href = 'https://${base}/'`],
    [
      'an HTML object of the page',
      () => "location.href = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }))",
    ],
    ['a data address that cannot be read', () => "location.href = 'data:text/html;base64,@@@@'"],
  ];

  for (const [what, navigation] of targets) {
    test(`keys typed into a node, then the window sent to ${what}`, () =>
      withApp(async (app) => {
        const flowId = await openStoredFlow(app, `Sent to ${what}`, [sourceNode('s', 0, 0, '')]);
        const field = () => app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea'));
        await (await field()).sendKeys(TYPED);
        await app.driver.executeScript(`window.__before = true; ${navigation()}`);
        // Each of these fails or is refused well within this.
        await sleep(1500);
        await screenshot(app, `failed-load-${what.replaceAll(' ', '-')}`);

        assert.deepEqual(await pageFacts(app), SAME_PAGE);
        assert.equal(await (await field()).getAttribute('value'), TYPED);
        assert.deepEqual(await app.invoke('os.family', {}), { ok: true, value: 'unix' });
        const stored = await eventually(
          () => storedDocument(app, flowId),
          (doc) => doc?.find((element) => element.id === 's')?.data.sourceText === TYPED,
          5000,
          'the keys stored',
        );
        assert.equal(stored.length, 1);
        assert.deepEqual(downloaded(app), []);
      }));
  }

  test('a call in flight when the window is sent to a refused port still gets its answer', () =>
    withApp(async (app) => {
      await openStoredFlow(app, 'Call in flight', [sourceNode('s', 0, 0, '')]);
      await app.driver.executeScript(
        `window.__before = true;
         window.__answer = 'pending';
         const { invoke } = window.__HOST_INTERNALS__;
         invoke('http.fetch', { clientConfig: { method: 'GET', url: 'http://${base}/slow' } })
           .then((rid) => invoke('http.fetch_send', { rid }))
           .then((sent) => (window.__answer = sent.status), (error) => (window.__answer = String(error)));
         setTimeout(() => (location.href = 'http://127.0.0.1:${refused}/x'), 300);`,
      );
      const answer = await eventually(
        () => app.driver.executeScript('return window.__answer'),
        (value) => value !== 'pending',
        10000,
        'the answer',
      );
      assert.equal(answer, 200);
      assert.deepEqual(await pageFacts(app), SAME_PAGE);
    }));
});
