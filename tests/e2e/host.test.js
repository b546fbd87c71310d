// The host as the page meets it: its own answers, the ACL refusals and the call channel.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { startApp } from './lib/app.js';

describe('host answers', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('start-up prints the window line once, after the banner', async () => {
    await app.waitForOutput(/Window created successfully: main\n/);
    const out = app.output();
    assert.ok(out.indexOf('===') < out.indexOf('Window created successfully: main'));
    assert.equal(out.split('Window created successfully: main').length, 2);
  });

  test('the page is served at the root and the host defines no __HOST__', async () => {
    const facts = await app.driver.executeScript(
      'return { href: location.href, host: typeof window.__HOST__, ua: navigator.userAgent, title: document.title }',
    );
    assert.equal(facts.href, 'app://localhost/');
    assert.equal(facts.host, 'undefined');
    assert.doesNotMatch(facts.ua, /cobalthost/i);
    assert.equal(facts.title, 'Cobalt Relay');
  });

  const notFound = [
    ['unknown name', 'no_such_command'],
    ['letter case differs', 'Get_Flow'],
    ['trailing blank', 'get_flow '],
    ['one more letter', 'get_flows'],
    ['longer than any name', 'get_all_flows_metadata_x'],
  ];
  for (const [why, name] of notFound) {
    test(`not found: ${why}`, async () => {
      const answer = await app.invoke(name, {});
      assert.deepEqual(answer, { ok: false, error: `Command ${name} not found`, type: 'string' });
    });
  }

  const refused = ['shell.open', 'app.version', 'fs.write_file', 'window.close', 'os.hostname', 'dialog.nonexistent'];
  for (const name of refused) {
    test(`ACL refuses ${name}`, async () => {
      const answer = await app.invoke(name, { path: 'https://example.invalid/' });
      assert.deepEqual(answer, { ok: false, error: `Command ${name} not allowed by ACL`, type: 'string' });
    });
  }

  test('granted OS commands answer', async () => {
    const platform = await app.invoke('os.platform', {});
    assert.deepEqual(platform, { ok: true, value: 'linux' });
    const family = await app.invoke('os.family');
    assert.deepEqual(family, { ok: true, value: 'unix' });
    const arch = await app.invoke('os.arch', {});
    assert.equal(arch.ok, true);
    assert.equal(typeof arch.value, 'string');
  });

  test('a program command reaches the dispatcher without the ACL', async () => {
    const answer = await app.invoke('get_all_flows', {});
    if (!answer.ok) assert.doesNotMatch(answer.error, /not allowed by ACL|not found/);
  });

  test('http.fetch, fetch_send and fetch_read_body run against a loopback server', async () => {
    const seen = [];
    const server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, header: req.headers['x-probe'], body });
        if (req.url === '/moved') {
          res.writeHead(302, { location: '/final' });
          return res.end();
        }
        res.writeHead(201, { 'content-type': 'text/plain', 'x-answer': 'yes' });
        res.end('héllo');
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    try {
      const rid = await app.invoke('http.fetch', {
        clientConfig: { method: 'POST', url: `${base}/moved`, headers: [['x-probe', 'p1']], data: [104, 105] },
      });
      assert.equal(rid.ok, true);
      const sent = await app.invoke('http.fetch_send', { rid: rid.value });
      assert.equal(sent.ok, true, sent.error);
      assert.equal(sent.value.status, 201);
      assert.equal(sent.value.url, `${base}/final`);
      assert.ok(sent.value.headers.some(([k, v]) => k.toLowerCase() === 'x-answer' && v === 'yes'));
      const body = await app.invoke('http.fetch_read_body', { rid: sent.value.rid });
      assert.equal(Buffer.from(body.value).toString('utf8'), 'héllo');
      assert.deepEqual(seen[0], { method: 'POST', url: '/moved', header: 'p1', body: 'hi' });
      const again = await app.invoke('http.fetch_read_body', { rid: sent.value.rid });
      assert.equal(again.ok, false);
      const missing = await app.invoke('http.fetch_send', {});
      assert.equal(
        missing.error,
        'invalid args `rid` for command `fetch_send`: command fetch_send missing required key rid',
      );
    } finally {
      server.close();
    }
  });

  // A reply of 256 KiB and more reaches the page by another road than a short one: it must come
  // whole, to its own call alone, and read the same as the call's plain body.
  test('replies of several MiB arrive whole, each to its own call, as the plain body reads', async () => {
    const facts = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const invoke = window.__HOST_INTERNALS__.invoke;
      const unit = 'Grüße 世界 😀 "q" \\\\ \\u2028 \\u0001 tab\\t line\\n';
      const texts = [['a', 3 << 20], ['b', 512 << 10]].map(([tag, size]) => tag + unit.repeat(Math.ceil(size / unit.length)));
      const plain = (key) =>
        fetch('ipc://localhost/get_setting', { method: 'POST', body: JSON.stringify({ key }) }).then(
          async (r) => ({ status: r.status, type: r.headers.get('Content-Type'), text: await r.text() }));
      (async () => {
        await invoke('save_setting', { key: 'long-a', value: texts[0] });
        await invoke('save_setting', { key: 'long-b', value: texts[1] });
        const [a, short, b] = await Promise.all([
          invoke('get_setting', { key: 'long-a' }),
          invoke('os.platform', {}),
          invoke('get_setting', { key: 'long-b' }),
        ]);
        const body = await plain('long-b');
        done({
          length: texts[0].length,
          a: a === texts[0],
          b: b === texts[1],
          short,
          plain: { status: body.status, type: body.type, same: JSON.parse(body.text) === texts[1] },
        });
      })().catch((error) => done({ error: String(error) }));`);
    assert.ok(facts.length > 3 << 20, JSON.stringify(facts));
    assert.deepEqual(facts, {
      length: facts.length,
      a: true,
      b: true,
      short: 'linux',
      plain: { status: 200, type: 'application/json', same: true },
    });
  });

  test('an error reply of 300 KiB rejects with its whole text', async () => {
    const facts = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const name = 'no_such_' + 'x'.repeat(300 << 10);
      window.__HOST_INTERNALS__.invoke(name, {}).then(
        () => done({ resolved: true }),
        (error) => done({ type: typeof error, same: error === 'Command ' + name + ' not found', length: error.length }));`);
    assert.deepEqual(facts, { type: 'string', same: true, length: 'Command  not found'.length + 8 + (300 << 10) });
  });

  test('a shell link with a new-window target is caught and refused without navigating', async () => {
    await app.driver.executeScript(`
      window.__rejections = [];
      window.addEventListener('unhandledrejection', (e) => window.__rejections.push(e.reason));
      const a = document.createElement('a');
      a.href = 'https://ollama.com/'; a.target = '_blank'; a.id = 'ext'; a.textContent = 'Ollama';
      document.body.appendChild(a);`);
    await app.driver.executeScript("document.getElementById('ext').click()");
    await app.driver.wait(async () => (await app.driver.executeScript('return window.__rejections.length')) > 0, 5000);
    const facts = await app.driver.executeScript('return { href: location.href, reasons: window.__rejections }');
    assert.equal(facts.href, 'app://localhost/');
    assert.deepEqual(facts.reasons, ['Command shell.open not allowed by ACL']);
  });
});

describe('start-up', () => {
  test('staged files of downloads an ended run left are removed, and nothing else', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
    const downloads = path.join(home, 'Downloads');
    fs.mkdirSync(downloads);
    const abandoned = ['.cr-download-0123abcd.part', '.cr-download-9f9f9f9f.part'];
    const kept = ['.cr-download-0123ABCD.part', 'report.part', '.cr-download-12345678.part.txt', '.hidden'];
    for (const name of [...abandoned, ...kept]) fs.writeFileSync(path.join(downloads, name), 'partial');
    fs.mkdirSync(path.join(downloads, '.cr-download-11111111.part'));
    const app = await startApp({ home });
    try {
      await app.waitForOutput(/Window created successfully: main\n/);
      const left = fs.readdirSync(downloads).sort();
      assert.deepEqual(left, [...kept, '.cr-download-11111111.part'].sort());
    } finally {
      await app.stop();
    }
  });
});
