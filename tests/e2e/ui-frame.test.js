// The user interface in the real window: start-up, the frame with its header and Ollama banner,
// the home and help pages. Ollama is a loopback fake named through the "settings" entry.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { By, until } from 'selenium-webdriver';

import { screenshot, startApp } from './lib/app.js';
import { closedAddress, startFakeOllama } from './fake-ollama.js';
import { openNewSession } from './lib/editor.js';

async function waitMounted(app) {
  await app.driver.wait(
    async () => app.driver.executeScript("return !!document.querySelector('#app .app-container')"),
    15000,
  );
}

// The address is read when the page starts, so the entry is written and the page reloaded.
async function pointOllamaAt(app, address) {
  await app.driver.executeScript(
    "localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0], lastUpdated: Date.now() }))",
    address,
  );
  await app.driver.navigate().refresh();
  await app.waitForPage();
  await waitMounted(app);
}

const path_ = (app) => app.driver.executeScript('return location.pathname');
const present = async (app, css) => (await app.driver.findElements(By.css(css))).length > 0;

async function bannerShown(app) {
  const banners = await app.driver.findElements(By.css('.ollama-banner'));
  return banners.length > 0 && banners[0].isDisplayed();
}

describe('user interface without an Ollama server', () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitMounted(app);
  });
  after(async () => {
    await app?.stop();
  });

  test('start-up: the plug-in step resolves false at once and the application mounts', async () => {
    await app.waitForOutput(/CONSOLE LOG Vue app mounted successfully/);
    const out = app.output();
    assert.match(out, /CONSOLE LOG \[HostPluginInit\] cobalthost detected: No/);
    assert.match(out, /CONSOLE LOG cobalthost plugin initialization failed or not applicable/);
    assert.ok(
      out.indexOf('failed or not applicable') < out.indexOf('Vue app mounted successfully'),
      'the step ends before the mount',
    );
    // No service was loaded, so the 500 ms verification never ran.
    assert.doesNotMatch(out, /Verifying plugin initialization/);
    const globals = await app.driver.executeScript(`return {
      initialized: window.__HOST_INITIALIZED__,
      host: typeof window.__HOST__,
      dialog: typeof window.__HOST_PLUGIN_DIALOG__,
      fs: typeof window.__HOST_PLUGIN_FS__,
    }`);
    assert.deepEqual(globals, { initialized: false, host: 'undefined', dialog: 'undefined', fs: 'undefined' });
  });

  test('the banner shows on the home page and not on the Sessions page', async () => {
    await pointOllamaAt(app, await closedAddress());
    await app.driver.wait(() => bannerShown(app), 15000, 'the banner never showed');
    const banner = await app.driver.findElement(By.css('.ollama-banner'));
    assert.match(await banner.getText(), /Ollama Not Detected/);
    assert.match(await banner.getText(), /ollama pull llama2/);
    const logo = await banner.findElement(By.css('img'));
    assert.equal(await logo.getAttribute('alt'), 'Ollama Logo');
    assert.ok(await app.driver.executeScript('return arguments[0].naturalWidth === 181', logo));
    await screenshot(app, 'home.png');

    await app.driver.findElement(By.linkText('Sessions')).click();
    await app.driver.wait(async () => (await path_(app)) === '/sessions', 5000);
    assert.equal(await present(app, '.ollama-banner'), false);
  });

  test('the header links navigate, and the current one is marked', async () => {
    await app.driver.findElement(By.css('.logo-link')).click();
    await app.driver.wait(async () => (await path_(app)) === '/', 5000);
    for (const [text, target] of [
      ['Sessions', '/sessions'],
      ['Settings', '/settings'],
      ['Help', '/help'],
    ]) {
      await app.driver.findElement(By.linkText(text)).click();
      await app.driver.wait(async () => (await path_(app)) === target, 5000);
      const active = await app.driver.findElement(By.css('nav a.router-link-active'));
      assert.equal(await active.getText(), text);
    }
    const logo = await app.driver.findElement(By.css('header .app-logo'));
    assert.equal(await logo.getAttribute('alt'), 'Cobalt Relay Logo');
    assert.ok(await app.driver.executeScript('return arguments[0].naturalWidth === 3689', logo));
  });

  test('the help page shows its title and five sections', async () => {
    await app.driver.findElement(By.linkText('Help')).click();
    await app.driver.wait(until.elementLocated(By.css('.help-view')), 5000);
    const title = await app.driver.findElement(By.css('.help-view h1')).getText();
    assert.equal(title, 'Cobalt Relay Help Guide');
    const headings = await app.driver.findElements(By.css('.help-view h2'));
    assert.deepEqual(await Promise.all(headings.map((h) => h.getText())), [
      'About Cobalt Relay',
      'Getting Started with Ollama',
      'Using Sessions',
      'Application Settings',
      'Troubleshooting',
    ]);
    await screenshot(app, 'help.png');
  });

  test('the home page "Get Started" leads to the Sessions page', async () => {
    await app.driver.findElement(By.css('.logo-link')).click();
    const button = await app.driver.wait(until.elementLocated(By.css('.home-view .get-started-btn')), 5000);
    assert.equal(await button.getText(), 'Get Started');
    assert.equal(await present(app, '.home-view svg .flow-line'), true);
    await button.click();
    await app.driver.wait(async () => (await path_(app)) === '/sessions', 5000);
  });

  test('the editor route has no header and main gets "no-header"', async () => {
    // The editor shows only an opened flow; without one it leaves for the Sessions page.
    await openNewSession(app, 'Frame check');
    assert.equal(await path_(app), '/editor');
    assert.equal(await present(app, 'header'), false);
    const mainClass = await app.driver.findElement(By.css('main')).getAttribute('class');
    assert.match(mainClass, /\bno-header\b/);
  });
});

describe('user interface with an Ollama server', () => {
  let app;
  let ollama;
  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    await waitMounted(app);
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  test('the banner stays hidden once the server has answered', async () => {
    await pointOllamaAt(app, ollama.address);
    await app.driver.wait(async () => ollama.hits('/api/tags') >= 2, 15000, 'the models were never listed');
    for (let i = 0; i < 10; i++) {
      assert.equal(await bannerShown(app), false);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(ollama.hits('/api/version') >= 1);
  });
});
