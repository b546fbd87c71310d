// The Ollama status tells the truth: with the address moved to a closed port a run makes the
// service unavailable, and once the address works again the next check clears the error.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { By, Key, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { openStoredFlow, promptNode } from './lib/chain.js';
import { eventually, findInNode, goTo, nodeLocator, openSession } from './lib/editor.js';
import { closedAddress, startFakeOllama } from './fake-ollama.js';

describe('the Ollama status follows whether the server can be reached', () => {
  let app;
  let ollama;
  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  const inNode = (css) => findInNode(app, 'P', css);
  const status = async () => {
    const [circle, text] = [
      await inNode('.provider-interface .status-circle'),
      await inNode('.provider-interface .status-text'),
    ];
    if (!circle || !text) return null;
    const kind = (await circle.getAttribute('class')).replace('status-circle', '').trim();
    return { kind, text: (await text.getAttribute('textContent')).trim() };
  };
  const answer = async () => (await (await inNode('.response-text'))?.getAttribute('textContent'))?.trim() ?? null;

  // Typed into the Settings page's field once the page has read what is stored, saved when the
  // field is left; then back to the session.
  async function setAddress(address) {
    const loads = () => app.output().split('Settings view initialization complete').length;
    const before_ = loads();
    await goTo(app, '/settings');
    await eventually(loads, (n) => n > before_, 10000, 'the settings load');
    const field = await app.driver.findElement(By.css('#ollama_address'));
    await app.driver.executeScript('arguments[0].focus(); arguments[0].select()', field);
    await field.sendKeys(address, Key.TAB);
    await eventually(
      () => app.driver.executeScript("return JSON.parse(localStorage.getItem('settings') ?? '{}').ollamaAddress"),
      (stored) => stored === address,
      10000,
      'the address saved',
    );
    await openSession(app, 'Reach');
    await app.driver.wait(until.elementLocated(nodeLocator('P')), 10000);
  }

  async function run() {
    const button = await inNode('.execute-btn');
    await app.driver.wait(until.elementIsEnabled(button), 10000);
    await button.click();
  }

  test('a closed port makes the service unavailable; the working address clears the error', async () => {
    await openStoredFlow(app, 'Reach', [promptNode('P', 100, 100, { promptTemplate: 'Hello' })]);
    await setAddress(ollama.address);
    await eventually(status, (s) => s?.text === 'Ollama is connected and ready', 20000, 'connected status');

    await setAddress(await closedAddress());
    await run();
    const failed = await eventually(answer, (text) => text?.startsWith('Error:'), 30000, 'the failed run');
    const down = await eventually(status, (s) => s?.kind === 'warning', 10000, 'the unavailable status');
    assert.equal(down.text, 'Error: Ollama is not available. Please ensure it is running.');
    assert.notEqual(down.text, 'Ollama is connected and ready', failed);
    assert.ok(await app.driver.findElement(By.xpath("//button[normalize-space()='Retry Connection']")));

    await setAddress(ollama.address);
    // The interface checks again every 5 s while the server is not available.
    const up = await eventually(status, (s) => s?.kind === 'success', 20000, 'the status after a good check');
    assert.equal(up.text, 'Ollama is connected and ready');
    ollama.answer({ text: 'Reached again' });
    await run();
    await eventually(answer, (text) => text === 'Reached again', 20000, 'the answer');
  });
});
