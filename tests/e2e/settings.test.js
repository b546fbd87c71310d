// The Settings page in the real window: keys and the Ollama address typed as a person does, kept
// in the database (keys sealed) and in the web-storage mirror (no keys), shown again on the next
// visit, and the new address taken up by the Ollama service.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { By, Key } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { startFakeOllama } from './fake-ollama.js';
import { screenshot, waitFor } from './lib/page.js';

const run = promisify(execFile);
const ORDER = ['openai_api_key', 'anthropic_api_key', 'perplexity_api_key', 'gemini_api_key', 'mistral_api_key', 'ollama_address'];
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

  async function query(sql) {
    const { stdout } = await run('sqlite3', ['-readonly', '-separator', '\t', database(), sql]);
    return stdout.split('\n').filter(Boolean).map((line) => line.split('\t'));
  }

  async function visit(linkText, ready) {
    await (await app.driver.findElement(By.linkText(linkText))).click();
    await waitFor(() => app.driver.executeScript(`return !!document.querySelector(${JSON.stringify(ready)})`), linkText);
  }

  // The Settings page once its load has finished (the mirror is written at its end).
  async function openSettings() {
    await visit('Help', '.help-view');
    await app.driver.executeScript("localStorage.removeItem('settings')");
    await visit('Settings', '.settings-view');
    await waitFor(() => app.driver.executeScript("return localStorage.getItem('settings') !== null"), 'the settings load');
  }

  const value = (id) => app.driver.executeScript(`return document.getElementById(${JSON.stringify(id)}).value`);

  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    await app.driver.wait(async () => app.driver.executeScript("return !!document.querySelector('.app-container')"), 15000);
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
    for (const [id, key] of Object.entries(KEYS)) {
      const input = await find('#' + id);
      await input.sendKeys(key, Key.TAB);
    }
    const address = await find('#ollama_address');
    await address.clear();
    await address.sendKeys(ollama.address, Key.TAB);
    await waitFor(async () => {
      const rows = await query("SELECT value FROM settings WHERE key = 'ollama_address'");
      return rows[0]?.[0] === ollama.address;
    }, 'the address row');
    await waitFor(
      () => app.driver.executeScript("return document.querySelector('.toast-message')?.textContent === 'Settings saved successfully'"),
      'the toast',
    );

    const rows = await query('SELECT key, value FROM settings ORDER BY rowid');
    assert.deepEqual(rows.map(([key]) => key), ORDER);
    for (const [key, stored] of rows) {
      if (KEYS[key]) assert.match(stored, /^protected:v1:/, key);
    }
    assert.deepEqual(rows.find(([key]) => key === 'mistral_api_key'), ['mistral_api_key', '']);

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

    await app.driver.executeScript("document.activeElement?.blur(); document.querySelector('.settings-view').scrollTop = 0");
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
    await waitFor(async () => ollama.hits('/api/version') > 0, 'a check against the new address', 40000);
    await waitFor(async () => (await app.driver.findElements(By.css('.ollama-banner'))).length === 0, 'the banner to go');
    assert.equal(await app.driver.executeScript('return location.pathname'), '/');
  });
});
