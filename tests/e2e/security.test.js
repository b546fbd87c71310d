// Attacks on the host as a page could make them: frames of other origins calling the host blind,
// a main frame led away from the application, and links in the Downloads folder that lead out.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from './lib/app.js';

const run = promisify(execFile);

describe('only the application page may call the host', () => {
  let app;
  let server;
  let base;

  // A page whose script is the query text: the foreign origin's own document.
  before(async () => {
    server = http.createServer((req, res) => {
      const script = new URL(req.url, 'http://x').searchParams.get('script') ?? '';
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<!doctype html><script>${script}</script>`);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });

  // The three blind calls a frame tries (a file written, a setting stored, a dialog shown), each
  // without CORS and, for a frame that shares the page's origin, also as the page itself sends them.
  const attack = (tag, modes = ['no-cors', 'cors']) => {
    const call = (cmd, args) =>
      modes.map(
        (mode) =>
          `fetch('ipc://localhost/${cmd}', { method: 'POST', mode: '${mode}', body: ${JSON.stringify(JSON.stringify(args))} }).catch(() => {});`,
      );
    return [
      ...call('write_file', { path: path.join(app.home, `${tag}.txt`), contents: 'QQ==' }),
      ...call('save_setting', { key: `${tag}_attack`, value: 'x' }),
      ...call('dialog.message', { message: 'attack', title: `${tag}-attack` }),
    ].join('\n');
  };

  async function windowShown(title) {
    try {
      const env = { ...process.env, DISPLAY: app.display };
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env });
      return stdout.trim() !== '';
    } catch {
      return false; // xdotool exits 1 when nothing matches
    }
  }

  async function nothingHappened(tag) {
    assert.equal(fs.existsSync(path.join(app.home, `${tag}.txt`)), false, `${tag}: file written`);
    const setting = await app.invoke('get_setting', { key: `${tag}_attack` });
    assert.deepEqual(setting, { ok: true, value: null }, `${tag}: setting stored`);
    assert.equal(await windowShown(`${tag}-attack`), false, `${tag}: dialog shown`);
    assert.doesNotMatch(app.output(), new RegExp(`File written successfully: .*${tag}\\.txt`));
  }

  test("the page's own call is taken, and refused without its Origin (no-cors)", async () => {
    await app.driver.executeScript(attack('blind', ['no-cors']));
    await sleep(1000);
    await nothingHappened('blind');
    await app.driver.executeScript(attack('control', ['cors']).split('\n')[0]);
    const file = path.join(app.home, 'control.txt');
    await app.waitForOutput(`File written successfully: ${file}\n`);
    assert.equal(fs.readFileSync(file, 'utf8'), 'A');
  });

  const script = (tag) => `<script>${attack(tag)}</script>`;
  const frames = [
    ['foreign', (tag) => ({ src: `${base}/page?script=${encodeURIComponent(attack(tag))}` })],
    ['sandboxed', (tag) => ({ srcdoc: script(tag), sandbox: 'allow-scripts' })],
    ['srcdoc', (tag) => ({ srcdoc: script(tag) })],
    ['data', (tag) => ({ src: `data:text/html,${encodeURIComponent(script(tag))}` })],
    ['blob', (tag) => ({ blob: script(tag) })],
  ];
  for (const [kind, attributes] of frames) {
    test(`a ${kind} frame calls write_file, save_setting and dialog.message in vain`, async () => {
      await app.driver.executeScript(
        `const a = arguments[0];
         const frame = document.createElement('iframe');
         if (a.sandbox) frame.setAttribute('sandbox', a.sandbox);
         if (a.srcdoc) frame.srcdoc = a.srcdoc;
         if (a.src) frame.src = a.src;
         if (a.blob) frame.src = URL.createObjectURL(new Blob([a.blob], { type: 'text/html' }));
         document.body.appendChild(frame);`,
        attributes(kind),
      );
      // The frame's calls would be answered well within this; the page's own call shows the host is live.
      await sleep(1500);
      assert.equal((await app.invoke('get_downloads_dir', {})).ok, true);
      await nothingHappened(kind);
    });
  }

  test('the main frame is not led to another origin, and the host object stays only in the page', async () => {
    for (const target of [`${base}/page?script=${encodeURIComponent(attack('top'))}`, 'data:text/html,<p>x']) {
      await app.driver.executeScript('location.href = arguments[0]', target);
      await sleep(1000);
      const facts = await app.driver.executeScript(
        'return { origin: location.origin, host: !!window.__HOST_INTERNALS__ }',
      );
      assert.deepEqual(facts, { origin: 'app://localhost', host: true }, target);
    }
    await nothingHappened('top');
    // The page that was refused is not saved either.
    const downloads = path.join(app.home, 'Downloads');
    assert.deepEqual(fs.existsSync(downloads) ? fs.readdirSync(downloads) : [], []);
  });
});

describe('writes stay inside the Downloads folder', () => {
  let app;
  let downloads;
  let outside;
  let server;
  let fetched = 0;

  before(async () => {
    server = http.createServer((req, res) => {
      fetched += 1;
      res.end('fetched');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    app = await startApp();
    downloads = path.join(app.home, 'Downloads');
    outside = path.join(app.home, 'outside');
    fs.mkdirSync(path.join(downloads, 'real'), { recursive: true });
    fs.mkdirSync(outside);
    fs.writeFileSync(path.join(outside, 'file'), 'keep');
    fs.symlinkSync(outside, path.join(downloads, 'link'));
    fs.symlinkSync(path.join(outside, 'file'), path.join(downloads, 'flink'));
    fs.symlinkSync('real', path.join(downloads, 'inside'));
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });

  test('a name that leaves through a link is refused like a ".." name, and nothing outside changes', async () => {
    const url = `http://127.0.0.1:${server.address().port}/f`;
    const cases = [
      ['save_file', { fileName: 'link/x', data: 'QQ==' }, 'link/x'],
      ['save_file', { fileName: 'flink', data: 'QQ==' }, 'flink'],
      ['save_file', { fileName: '../outside/x', data: 'QQ==' }, '../outside/x'],
      ['download_file', { url, filename: 'link/x' }, 'link/x'],
      ['export_content', { folderName: 'link', items: [{ path: 'y.txt', content: 'y' }] }, 'link'],
      ['export_content', { folderName: '', items: [{ path: 'link/y.txt', content: 'y' }] }, 'link/y.txt'],
    ];
    for (const [cmd, args, name] of cases) {
      const reply = await app.invoke(cmd, args);
      assert.deepEqual(
        reply,
        { ok: false, type: 'string', error: `Refused name outside the Downloads folder: ${name}` },
        `${cmd} ${JSON.stringify(args)}`,
      );
    }
    assert.equal(fetched, 0);
    assert.deepEqual(fs.readdirSync(outside), ['file']);
    assert.equal(fs.readFileSync(path.join(outside, 'file'), 'utf8'), 'keep');
  });

  test('a link that stays inside the folder still works', async () => {
    const saved = await app.invoke('save_file', { fileName: 'inside/a.txt', data: 'QUJD' });
    assert.deepEqual(saved, { ok: true, value: path.join(downloads, 'inside', 'a.txt') });
    const exported = await app.invoke('export_content', {
      folderName: 'inside',
      items: [{ path: 'conversation.md', content: '# x' }],
    });
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.equal(fs.readFileSync(path.join(downloads, 'real', 'a.txt'), 'utf8'), 'ABC');
    assert.equal(fs.readFileSync(path.join(downloads, 'real', 'conversation.md'), 'utf8'), '# x');
  });
});
