// The window as a user meets it: native dialogs, downloads into the Downloads folder, the page
// answered on every route, and the web view's context menu.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { screenshotsDir, startApp } from './lib/app.js';
import { openStoredFlow, sourceNode } from './lib/chain.js';
import { goTo } from './lib/editor.js';
import { waitFor } from './lib/page.js';
import { mappedPopups, screenPicture } from './lib/x11.js';

const run = promisify(execFile);

describe('the main window', () => {
  let app;
  const xdotool = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: app.display } });

  // The id of the visible window with this exact title, once it shows.
  async function windowNamed(title, timeout = 10000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        const { stdout } = await xdotool('search', '--onlyvisible', '--name', `^${title}$`);
        const ids = stdout.trim().split('\n').filter(Boolean);
        if (ids.length) return ids.at(-1);
      } catch {
        // xdotool exits 1 while nothing matches
      }
      if (Date.now() > deadline) throw new Error(`no window named ${title}`);
      await sleep(100);
    }
  }

  // Starts a call in the page and leaves its answer on window.__answer.
  const startCall = (cmd, args) =>
    app.driver.executeScript(
      `window.__answer = undefined;
       window.__HOST_INTERNALS__.invoke(arguments[0], arguments[1]).then(
         (value) => { window.__answer = { ok: true, value }; },
         (error) => { window.__answer = { ok: false, error }; });`,
      cmd,
      args,
    );

  async function answer(timeout = 10000) {
    await app.driver.wait(() => app.driver.executeScript('return window.__answer !== undefined'), timeout);
    return app.driver.executeScript('return window.__answer');
  }

  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  const keys = [
    ['Return accepts', 'Return', true],
    ['Escape declines', 'Escape', false],
  ];
  for (const [why, key, expected] of keys) {
    test(`dialog.confirm shows a native question and its answer reaches the page: ${why}`, async () => {
      const title = `Confirm ${key}`;
      await startCall('dialog.confirm', { message: 'Delete this flow?', title });
      const id = await windowNamed(title);
      assert.equal(await app.driver.executeScript('return window.__answer === undefined'), true);
      await xdotool('windowfocus', '--sync', id);
      await xdotool('key', key);
      assert.deepEqual(await answer(), { ok: true, value: expected });
    });
  }

  test("the page's confirm is a promise of the host question's answer", async () => {
    await app.driver.executeScript(`
      window.__answer = undefined;
      const pending = window.confirm('Remove the prompt?');
      window.__isPromise = pending instanceof Promise;
      pending.then((value) => { window.__answer = { ok: true, value }; });`);
    assert.equal(await app.driver.executeScript('return window.__isPromise'), true);
    const id = await windowNamed('Cobalt Relay', 10000).then(async (first) => {
      // The main window has the same title; the question is the newer one.
      const { stdout } = await xdotool('search', '--onlyvisible', '--name', '^Cobalt Relay$');
      const ids = stdout.trim().split('\n');
      return ids.length > 1 ? ids.at(-1) : first;
    });
    await xdotool('windowfocus', '--sync', id);
    await xdotool('key', 'Return');
    assert.deepEqual(await answer(), { ok: true, value: true });
  });

  test("the page's alert returns at once and shows a message box", async () => {
    const returned = await app.driver.executeScript("return window.alert('Saved') === undefined");
    assert.equal(returned, true);
    const { stdout } = await xdotool('search', '--sync', '--onlyvisible', '--name', '^Cobalt Relay$');
    const ids = stdout.trim().split('\n');
    assert.ok(ids.length >= 2, 'a message box besides the main window');
    await xdotool('windowfocus', '--sync', ids.at(-1));
    await xdotool('key', 'Return');
  });

  test('a missing dialog message gets the argument text', async () => {
    const reply = await app.invoke('dialog.message', { title: 'x' });
    assert.deepEqual(reply, {
      ok: false,
      type: 'string',
      error: 'invalid args `message` for command `message`: command message missing required key message',
    });
  });

  test('a blob download lands in $HOME/Downloads under the name the page gave the link', async () => {
    const url = await app.driver.executeScript(`
      const blob = new Blob(['hello from the page'], { type: 'text/plain' });
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url; a.download = 'page note.txt';
      document.body.appendChild(a); a.click(); a.remove();
      return url;`);
    assert.match(url, /^blob:app:\/\/localhost\/[0-9a-f-]+$/);
    const id = url.slice(url.lastIndexOf('/') + 1);
    const target = path.join(app.home, 'Downloads', 'page note.txt');
    await app.waitForOutput(new RegExp(`Download requested from: ${url.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\n`));
    await app.waitForOutput(`Saving to: ${target}\n`);
    await app.waitForOutput(`Download finished: ${url} to ${target}, success: true\n`);
    assert.equal(fs.readFileSync(target, 'utf8'), 'hello from the page');
    assert.equal(fs.existsSync(path.join(app.home, 'Downloads', id)), false);
  });

  test('a data download takes the link name too, beside an earlier file of that name', async () => {
    fs.writeFileSync(path.join(app.home, 'Downloads', 'data note.txt'), 'earlier');
    const url = 'data:text/plain,hello%20from%20data';
    await app.driver.executeScript(
      `const a = document.createElement('a'); a.href = arguments[0]; a.download = 'data note.txt';
       document.body.appendChild(a); a.click(); a.remove();`,
      url,
    );
    const target = path.join(app.home, 'Downloads', 'data note (1).txt');
    await app.waitForOutput(`Download finished: ${url} to ${target}, success: true\n`);
    assert.equal(fs.readFileSync(target, 'utf8'), 'hello from data');
    assert.equal(fs.readFileSync(path.join(app.home, 'Downloads', 'data note.txt'), 'utf8'), 'earlier');
  });

  test('a web download is saved under the last piece of its path, not the name the server gives', async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, {
        'content-type': 'application/octet-stream',
        'content-disposition': 'attachment; filename="server-name.txt"',
      });
      res.end('report body');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/files/report.txt?x=1`;
    try {
      await app.driver.executeScript(
        `const a = document.createElement('a'); a.href = arguments[0];
         document.body.appendChild(a); a.click(); a.remove();`,
        url,
      );
      const target = path.join(app.home, 'Downloads', 'report.txt');
      await app.waitForOutput(`Download finished: ${url} to ${target}, success: true\n`);
      assert.equal(fs.readFileSync(target, 'utf8'), 'report body');
      assert.equal(fs.existsSync(path.join(app.home, 'Downloads', 'server-name.txt')), false);
      assert.equal(await app.driver.executeScript('return location.origin'), 'app://localhost');
    } finally {
      server.close();
    }
  });

  test('a reload on /editor is answered with the page', async () => {
    await app.driver.executeScript("history.pushState({}, '', '/editor'); location.reload();");
    // The page itself then leaves for the Sessions page, since no flow is open after a reload.
    await app.driver.wait(
      async () =>
        app.driver.executeScript(
          "return performance.getEntriesByType('navigation')[0]?.name === 'app://localhost/editor' && document.readyState === 'complete'",
        ),
      10000,
    );
    await app.waitForPage();
    assert.equal(await app.driver.executeScript('return document.title'), 'Cobalt Relay');
    assert.equal(await app.driver.executeScript("return !!document.getElementById('app')"), true);
  });

  // A right-click with the real pointer at a point of the page (CSS pixels from the view's corner,
  // which is the window's).
  async function rightClickAt(point) {
    const main = await windowNamed('Cobalt Relay');
    await xdotool('mousemove', '--window', main, String(Math.round(point.x)), String(Math.round(point.y)));
    await xdotool('click', '3');
  }
  const centreOf = (css) =>
    app.driver.executeScript(
      `const element = document.querySelector(arguments[0]);
       element.scrollIntoView({ block: 'center' });
       const r = element.getBoundingClientRect();
       return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
      css,
    );

  test("the context menu: a text field's editing items, and no menu at all on an empty part of a page", async () => {
    await goTo(app, '/settings');
    await rightClickAt(await centreOf('#ollama_address'));
    // The menu is mapped first at a size of its own, then laid out.
    const menu = await waitFor(
      async () => (await mappedPopups(app.display)).find((popup) => popup.height > 20),
      'the menu of a text field',
    );
    fs.mkdirSync(screenshotsDir, { recursive: true });
    fs.writeFileSync(path.join(screenshotsDir, 'context-menu-text-field.png'), await screenPicture(app.display));
    await xdotool('key', 'Escape');
    await waitFor(async () => (await mappedPopups(app.display)).length === 0, 'the menu to close');
    // Cut, Copy, Paste, Delete and Select All (134 px); the view's own menu adds Input Methods and
    // Insert Unicode Control Character below them (185 px).
    assert.ok(menu.height > 80 && menu.height < 160, `a menu ${menu.height} px high`);

    // Where the view's menu offered Back, Forward, Stop and Reload. A menu shows well within this
    // pause, as the text field's did.
    const spots = [
      [
        'the Sessions page',
        async () => {
          await goTo(app, '/sessions');
          return app.driver.executeScript('return { x: innerWidth / 2, y: innerHeight - 40 }');
        },
      ],
      [
        "an editor's top bar",
        async () => {
          await goTo(app, '/');
          await openStoredFlow(app, 'Right-clicked', [sourceNode('s', 0, 0, '')]);
          return centreOf('.top-bar');
        },
      ],
    ];
    for (const [where, point] of spots) {
      const spot = await point();
      const under = await app.driver.executeScript(
        'const e = document.elementFromPoint(arguments[0], arguments[1]); return e && e.closest("button, a, input, textarea, select") ? e.outerHTML : null',
        spot.x,
        spot.y,
      );
      assert.equal(under, null, `${where}: the point holds no control`);
      await rightClickAt(spot);
      await sleep(700);
      const popups = await mappedPopups(app.display);
      if (popups.length) {
        fs.writeFileSync(path.join(screenshotsDir, 'context-menu-empty-spot.png'), await screenPicture(app.display));
        await xdotool('key', 'Escape');
      }
      assert.deepEqual(popups, [], `a menu on ${where}`);
    }
    await goTo(app, '/');
  });

  test('assets: a missing image path gets the page, under the same security policy', async () => {
    const facts = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all([fetch('/assets/missing.png'), fetch('/')]).then(async ([image, page]) => done({
        imageStatus: image.status, imageType: image.headers.get('content-type'), imageBody: await image.text(),
        pageBody: await page.text(), csp: page.headers.get('content-security-policy'),
        imageCsp: image.headers.get('content-security-policy'),
      }));`);
    assert.equal(facts.imageStatus, 200);
    assert.match(facts.imageType, /^text\/html/);
    assert.equal(facts.imageBody, facts.pageBody);
    assert.match(facts.pageBody, /<div id="app"><\/div>/);
    assert.match(facts.csp, /script-src 'self';/);
    assert.equal(facts.imageCsp, facts.csp);
  });
});
