// The Settings page in the real window: keys and the Ollama address typed as a person does, kept
// in the database (keys sealed) and in the web-storage mirror (no keys), shown again on the next
// visit, and the new address taken up by the Ollama service.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Key } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { closedAddress, startFakeOllama } from './fake-ollama.js';
import { screenshot, waitFor } from './lib/page.js';
import { openSession, toastText } from './lib/editor.js';
import { holdWriteLock } from './lib/lock.js';
import { query as queryDatabase } from './lib/native.js';

const ORDER = [
  'openai_api_key',
  'anthropic_api_key',
  'perplexity_api_key',
  'gemini_api_key',
  'mistral_api_key',
  'ollama_address',
];
const KEYS = {
  openai_api_key: 'sk-e2e-openai-0123456789',
  anthropic_api_key: 'sk-ant-e2e-anthropic-0123456789',
  perplexity_api_key: 'pplx-e2e-perplexity-0123456789',
  gemini_api_key: 'AIza-e2e-gemini-0123456789',
};

describe('the Settings page', () => {
  let app;
  let ollama;
  const find = (css) => app.driver.findElement(By.css(css));
  const database = () => path.join(app.home, '.vesper', 'vesper.db');

  const query = (sql) => queryDatabase(app.home, sql);

  async function visit(linkText, ready) {
    await (await app.driver.findElement(By.linkText(linkText))).click();
    await waitFor(
      () => app.driver.executeScript(`return !!document.querySelector(${JSON.stringify(ready)})`),
      linkText,
    );
  }

  // The Settings page once its load has finished, which it says on the console.
  async function openSettings() {
    const done = () => app.output().split('Settings view initialization complete').length - 1;
    const before_ = done();
    await visit('Help', '.help-view');
    await visit('Settings', '.settings-view');
    await waitFor(() => done() > before_, 'the settings load');
  }

  const value = (id) => app.driver.executeScript(`return document.getElementById(${JSON.stringify(id)}).value`);

  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    // Until the page saves an address, the service looks where surely nothing answers.
    await app.driver.executeScript(
      "localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0] }))",
      await closedAddress(),
    );
    await app.driver.navigate().refresh();
    await app.waitForPage();
    await app.driver.wait(
      async () => app.driver.executeScript("return !!document.querySelector('.app-container')"),
      15000,
    );
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  test('without a server the home page shows the Ollama banner', async () => {
    await waitFor(async () => (await app.driver.findElements(By.css('.ollama-banner'))).length > 0, 'the banner');
    assert.equal(ollama.hits('/api/version'), 0);
  });

  test('a first visit shows empty keys and the default address and writes the mirror', async () => {
    await openSettings();
    for (const id of Object.keys(KEYS)) {
      assert.equal(await value(id), '');
      assert.equal(await (await find('#' + id)).getAttribute('type'), 'password');
    }
    assert.equal(await value('ollama_address'), 'http://localhost:11434');
    const mirror = JSON.parse(await app.driver.executeScript("return localStorage.getItem('settings')"));
    assert.equal(mirror.ollamaAddress, 'http://localhost:11434');
    const table = JSON.parse(await app.driver.executeScript("return localStorage.getItem('llm-provider-config')"));
    assert.deepEqual(Object.keys(table.providers), ['openai', 'anthropic', 'perplexity', 'deepseek', 'gemini']);
  });

  test('typed keys and address are saved on leaving each field: six rows in order, keys sealed', async () => {
    const before_ = app.output().split('Settings saved to localStorage for backward compatibility').length;
    const address = await find('#ollama_address');
    // Typed over the selected default: clearing first would save an empty address in between.
    await app.driver.executeScript('arguments[0].focus(); arguments[0].select()', address);
    await address.sendKeys(ollama.address, Key.TAB);
    for (const [id, key] of Object.entries(KEYS)) {
      const input = await find('#' + id);
      await input.sendKeys(key, Key.TAB);
    }
    await waitFor(
      () =>
        app.driver.executeScript(
          "return document.querySelector('.toast-message')?.textContent === 'Settings saved successfully'",
        ),
      'the toast',
    );
    // Every change starts a run that saves all six; the checks below want the last one ended.
    const runs = () => app.output().split('Settings saved to localStorage for backward compatibility').length;
    let seen = -1;
    await waitFor(
      async () => {
        const now = runs();
        const still = now === seen && now >= before_ + 5;
        seen = now;
        if (!still) await sleep(1000);
        return still;
      },
      'the save runs to end',
      30000,
    );
    const rows = await query('SELECT key, value FROM settings ORDER BY rowid');
    assert.deepEqual(
      rows.map(([key]) => key),
      ORDER,
    );
    for (const [key, stored] of rows) {
      if (KEYS[key]) assert.match(stored, /^protected:v1:/, key);
    }
    assert.deepEqual(
      rows.find(([key]) => key === 'mistral_api_key'),
      ['mistral_api_key', ''],
    );

    const files = fs.readdirSync(path.dirname(database())).filter((f) => f.startsWith('vesper.db'));
    for (const file of files) {
      const bytes = fs.readFileSync(path.join(path.dirname(database()), file)).toString('latin1');
      for (const key of Object.values(KEYS)) assert.equal(bytes.includes(key), false, `${key} in ${file}`);
    }

    const mirrorText = await app.driver.executeScript("return localStorage.getItem('settings')");
    const mirror = JSON.parse(mirrorText);
    assert.deepEqual(Object.keys(mirror), ['ollamaAddress', 'lastUpdated']);
    assert.equal(mirror.ollamaAddress, ollama.address);
    assert.match(mirror.lastUpdated, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    for (const key of Object.values(KEYS)) assert.equal(mirrorText.includes(key), false);
    assert.equal(app.output().includes(KEYS.openai_api_key), false, 'a key on the console');

    await app.driver.executeScript(
      "document.activeElement?.blur(); document.querySelector('.settings-view').scrollTop = 0",
    );
    await screenshot(app, 'settings.png');
  });

  test('the next visit shows what was stored', async () => {
    await openSettings();
    for (const [id, key] of Object.entries(KEYS)) assert.equal(await value(id), key);
    assert.equal(await value('ollama_address'), ollama.address);
  });

  test('the Ollama service takes up the new address and the banner goes', async () => {
    await visit('Help', '.help-view');
    await (await find('.logo-link')).click();
    // The service polls with a growing pause while no server answers, at most 30 s.
    try {
      await waitFor(async () => ollama.hits('/api/version') > 0, 'a check against the new address', 40000);
    } catch (error) {
      throw new Error(
        `${error.message}; program output:\n${app
          .output()
          .split('\n')
          .filter((line) => /ollama|status|poll|available/i.test(line))
          .map((line) => line.slice(0, 160))
          .join('\n')}`,
      );
    }
    await waitFor(
      async () => (await app.driver.findElements(By.css('.ollama-banner'))).length === 0,
      'the banner to go',
    );
    assert.equal(await app.driver.executeScript('return location.pathname'), '/');
  });

  test('a change while another program holds the database locked gets the error toast', async () => {
    await openSettings();
    const toast = () =>
      app.driver.executeScript(
        "const t = document.querySelector('.toast-container'); return t && [t.className, t.textContent.trim()]",
      );
    // A message from an earlier change may still be up.
    const before_ = JSON.stringify(await toast());
    // Held past the program's busy wait until the first of the six saves is refused (the page's
    // console line); the run's toast comes once the others have been stored.
    const logged = app.output().length;
    const { release } = await holdWriteLock(database(), 60000);
    await (await find('#openai_api_key')).sendKeys('-changed', Key.TAB);
    await waitFor(async () => /Error saving \w+:.*locked/.test(app.output().slice(logged)), 'the refusal', 20000);
    await release();
    const [type, text] = await waitFor(
      async () => {
        const now = await toast();
        return JSON.stringify(now) !== before_ && now;
      },
      'the toast',
      20000,
    );
    await screenshot(app, 'settings-save-failed');
    assert.match(type, /\berror\b/);
    assert.match(text, /Settings could not be saved: .*locked/);
  });

  test('a message shown as the editor opens goes after its time, and so does the next one', async () => {
    const flow = randomUUID();
    const source = { id: 'S', type: 'source', position: { x: 0, y: 0 }, data: { sourceText: '', response: '' } };
    assert.equal(
      (await app.invoke('save_flow', { id: flow, name: 'Toast times', data: JSON.stringify([source]) })).ok,
      true,
    );
    await openSettings();
    await (await find('#openai_api_key')).sendKeys('-again', Key.TAB);
    await waitFor(() => toastText(app).then((text) => text === 'Settings saved successfully'), 'the toast');
    // Straight on to a flow, well within the message's 2 s.
    await openSession(app, 'Toast times');
    assert.equal(await toastText(app), 'Settings saved successfully', 'the message came along to the editor');
    await screenshot(app, 'toast-across-pages');
    await waitFor(async () => (await toastText(app)) === null, 'the message to go', 6000);

    await (await app.driver.findElement(By.css('.vue-flow__node[data-id="S"] textarea'))).sendKeys('x');
    await waitFor(() => toastText(app).then((text) => text === 'Saved'), 'the next message');
    await waitFor(async () => (await toastText(app)) === null, 'the next message to go', 5000);
  });
});
