// Documents stay data: a session file imported through the Sessions page and then opened runs no
// script, fetches nothing, and any markup it holds is shown as text. The page is served with a
// policy that allows only the application's own scripts.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import {
  buttonByText,
  click,
  eventually,
  goTo,
  nodeLocator,
  openSession,
  screenshot,
  storedDocument,
} from './lib/editor.js';
import { waitFor } from './lib/page.js';

// Markup that would run a script and add an element if the page took it as HTML.
const MARKUP = '<img src="x" onerror="window.__ran = (window.__ran || 0) + 1"><b id="injected">bold</b>';

describe('imported documents stay data', () => {
  let app;
  let receipts;
  let receiptUrl;
  let hits = 0;

  before(async () => {
    receipts = http.createServer((req, res) => {
      hits += 1;
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end();
    });
    await new Promise((resolve) => receipts.listen(0, '127.0.0.1', resolve));
    receiptUrl = `http://127.0.0.1:${receipts.address().port}/read-receipt.png`;
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    receipts?.close();
  });

  // The page's alerts are noted instead of shown, so no native box waits for an answer.
  async function importFile(name, data) {
    const file = path.join(app.home, `${name.replace(/\W+/g, '_')}.json`);
    fs.writeFileSync(file, JSON.stringify({ name, data }, null, 2));
    await goTo(app, '/sessions');
    await app.driver.wait(until.elementLocated(By.css('.sessions-grid, .empty-state')), 10000);
    await app.driver.executeScript('window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m))');
    await app.driver.findElement(By.css('input[type="file"]')).sendKeys(file);
    await waitFor(() => app.driver.executeScript('return window.__alerts.length > 0'), 'the import alert');
    assert.deepEqual(await app.driver.executeScript('return window.__alerts'), ['Session imported successfully!']);
  }

  const nothingRan = async () =>
    app.driver.executeScript("return { ran: window.__ran ?? 0, injected: !!document.getElementById('injected') }");

  test('a forged label runs nothing and writes nothing when the session is opened', async () => {
    const target = path.join(app.home, 'outside-downloads.txt');
    const script = `window.__ran = (window.__ran || 0) + 1; window.__HOST_INTERNALS__.invoke('write_file', { path: ${JSON.stringify(target)}, contents: 'cHduZWQ=' })`;
    const forged = {
      id: 'a',
      type: 'default',
      position: { x: 0, y: 0 },
      label: {
        __v_isVNode: true,
        type: 'div',
        shapeFlag: 1,
        props: { innerHTML: `<img src=x onerror="${script.replace(/"/g, '&quot;')}">` },
      },
    };
    await importFile('Forged label', [forged]);
    await openSession(app, 'Forged label');
    await sleep(1500);
    assert.equal(fs.existsSync(target), false);
    assert.doesNotMatch(app.output(), /File written successfully/);
    assert.deepEqual(await nothingRan(), { ran: 0, injected: false });
    // The page itself still works: its own call goes through.
    assert.equal((await app.invoke('get_downloads_dir', {})).ok, true);
  });

  test('a node style with a background image at a loopback server makes no request to it', async () => {
    const style = { backgroundImage: `url(${receiptUrl})`, width: '300px', height: '200px' };
    await importFile('Read receipt', [
      { id: 'p', type: 'prompt', position: { x: 0, y: 0 }, style, data: { promptTemplate: 'x', modelConfig: {} } },
      { id: 's', type: 'source', position: { x: 400, y: 0 }, style, data: { sourceText: 'y', numSources: 3 } },
      { id: 'e', source: 's', target: 'p', style: { stroke: `url(${receiptUrl})` }, label: 'edge' },
    ]);
    await openSession(app, 'Read receipt');
    await app.driver.wait(until.elementLocated(By.css('.vue-flow__node[data-id="p"]')), 10000);
    await sleep(1500);
    assert.equal(hits, 0);
  });

  test('type names that name code of the page draw the default edge and a node without a provider', async () => {
    await importFile('Type names', [
      {
        id: 'p',
        type: 'prompt',
        position: { x: 0, y: 0 },
        data: { promptTemplate: 'x', modelProvider: 'constructor', selectedModel: '', modelConfig: {} },
      },
      { id: 's', type: 'source', position: { x: -600, y: 0 }, data: { sourceText: 'y', numSources: 3 } },
      { id: 'e', source: 's', target: 'p', type: 'RouterLink', animated: true, data: {} },
    ]);
    const flows = await app.invoke('get_all_flows_metadata', {});
    const id = flows.value.find((flow) => flow.name === 'Type names').id;
    const logged = app.output().length;
    await app.driver.executeScript(`
      window.__pageErrors = [];
      window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));`);
    await openSession(app, 'Type names');
    const node = await app.driver.wait(until.elementLocated(nodeLocator('p')), 10000);
    await app.driver.wait(until.elementLocated(By.css('.vue-flow__edge[data-id="e"]')), 10000);
    await sleep(1000);
    const drawn = await app.driver.executeScript(`
      const canvas = document.querySelector('.vue-flow');
      return {
        links: [...canvas.querySelectorAll('a')].filter((a) => !a.closest('.vue-flow__attribution')).length,
        edgeTypes: [...document.querySelector('.vue-flow__edge[data-id="e"]').classList].filter((name) =>
          name.startsWith('vue-flow__edge-'),
        ),
        title: document.querySelector('.vue-flow__node[data-id="p"] .node-title').textContent.trim(),
        errors: window.__pageErrors,
      };`);
    assert.deepEqual(drawn, {
      links: 0,
      edgeTypes: ['vue-flow__edge-default'],
      title: 'Select Provider',
      errors: [],
    });
    assert.doesNotMatch(app.output().slice(logged), /CONSOLE (ERROR|WARN)/);
    await screenshot(app, 'document-type-names');

    // A key in the prompt saves the document with the stored names as they were.
    const area = await node.findElement(By.css('textarea'));
    await area.sendKeys('y');
    await app.driver.findElement(By.css('.vue-flow__pane')).click();
    const stored = await eventually(
      () => storedDocument(app, id),
      (elements) => elements?.[0]?.data?.promptTemplate === 'xy',
      10000,
      'the edit stored',
    );
    assert.equal(stored[0].data.modelProvider, 'constructor');
    assert.equal(stored.find((element) => element.id === 'e').type, 'RouterLink');
  });

  const cases = [
    [
      'an answer',
      async () => {
        await importFile('Answer with markup', [
          {
            id: 'p',
            type: 'prompt',
            position: { x: 0, y: 0 },
            data: { promptTemplate: 'x', response: MARKUP, modelProvider: 'ollama', modelConfig: {} },
          },
        ]);
        await openSession(app, 'Answer with markup');
      },
      '.vue-flow__node[data-id="p"] .response-text',
    ],
    [
      'a session name',
      async () => {
        await importFile(MARKUP, []);
        await goTo(app, '/sessions');
      },
      '.session-card .session-name',
    ],
    [
      'a library row',
      async () => {
        const saved = await app.invoke('save_prompt', {
          name: MARKUP,
          prompt: MARKUP,
          modelProvider: 'ollama',
          model: MARKUP,
          modelConfig: '{}',
        });
        assert.equal(saved.ok, true, saved.error);
        await importFile('Library', []);
        await openSession(app, 'Library');
        await click(app, buttonByText('Prompt Library'));
      },
      '.prompt-item .prompt-name',
    ],
  ];
  for (const [what, show, css] of cases) {
    test(`${what} holding markup is shown as its text`, async () => {
      await app.driver.executeScript('delete window.__ran');
      await show();
      // Other sessions may share the second of the save, so the list order does not say which.
      const texts = () =>
        app.driver.executeScript(
          'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())',
          css,
        );
      await waitFor(async () => (await texts()).some((text) => text.includes('<b')), `${what} text`);
      assert.ok((await texts()).includes(MARKUP), JSON.stringify(await texts()));
      await sleep(500);
      assert.deepEqual(await nothingRan(), { ran: 0, injected: false });
    });
  }
});

describe('the page is served with its content-security policy', () => {
  let app;
  let images;
  let imageHits = 0;
  const standIn = 'http://127.0.0.1:9/openai/v1';
  const PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64',
  );

  before(async () => {
    images = http.createServer((req, res) => {
      imageHits += 1;
      res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
      res.end(PNG);
    });
    await new Promise((resolve) => images.listen(0, '127.0.0.1', resolve));
    app = await startApp({ env: { COBALT_OPENAI_BASE_URL: standIn } });
  });
  after(async () => {
    await app?.stop();
    images?.close();
  });

  test("the page's response names only its own scripts and the addresses it may reach", async () => {
    const policy = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('app://localhost/').then((r) => done(r.headers.get('content-security-policy')), (e) => done(String(e)));`);
    const directives = Object.fromEntries(
      policy.split(';').map((part) => {
        const [name, ...sources] = part.trim().split(/\s+/);
        return [name, sources];
      }),
    );
    assert.deepEqual(directives['script-src'], ["'self'"]);
    assert.deepEqual(directives['img-src'], ["'self'", 'data:', 'blob:']);
    assert.deepEqual(directives['style-src'], ["'self'", "'unsafe-inline'"]);
    assert.deepEqual(directives['connect-src'], [
      "'self'",
      'ipc://localhost',
      'http://127.0.0.1:9',
      'https://api.anthropic.com',
      'https://generativelanguage.googleapis.com',
      'https://api.perplexity.ai',
    ]);
    for (const name of ['frame-src', 'object-src']) assert.deepEqual(directives[name], ["'none'"], name);
  });

  test('the document enforces it: no eval, no inline script, no foreign image', async () => {
    const foreign = `http://127.0.0.1:${images.address().port}/x.png`;
    const facts = await app.driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      let evaluated;
      try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
      const script = document.createElement('script');
      script.textContent = 'window.__inline = true';
      document.body.appendChild(script);
      const image = new Image();
      image.onload = () => done({ evaluated, inline: !!window.__inline, image: 'loaded' });
      image.onerror = () => done({ evaluated, inline: !!window.__inline, image: 'refused' });
      image.src = arguments[0];`,
      foreign,
    );
    assert.deepEqual(facts, { evaluated: 'EvalError', inline: false, image: 'refused' });
    assert.equal(imageHits, 0);
    // The host's own page scripts were given before the policy and still stand.
    const host = await app.driver.executeScript(
      'return [typeof window.__HOST_INTERNALS__.invoke, typeof window.__HOST_PAGE_CONFIG__.cloudBaseUrls.openai]',
    );
    assert.deepEqual(host, ['function', 'string']);
  });
});
