// A double click on "Create" while the database is slow to take the write: one session, and the
// editor works on that one. A name typed as the dialog opens is kept whole.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { holdWriteLock } from './lib/lock.js';
import { buttonByText, click, eventually, goTo, storedDocument, typeInto } from './lib/editor.js';

describe('one Create makes one session', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('a double click on Create while the database is busy stores one session and opens it', async () => {
    await goTo(app, '/sessions');
    await click(app, buttonByText('New Session'));
    const field = await app.driver.wait(until.elementLocated(By.css('#session-name')), 10000);
    await typeInto(app, field, 'Beta');

    const { released } = await holdWriteLock(path.join(app.home, '.vesper', 'vesper.db'), 1000);
    const create = await app.driver.findElement(buttonByText('Create'));
    await app.driver.actions().doubleClick(create).perform();
    await released;

    await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 15000);
    const flows = await eventually(
      async () => (await app.invoke('get_all_flows_metadata', {})).value,
      (list) => list.length > 0,
      10000,
      'the stored session',
    );
    assert.deepEqual(
      flows.map((flow) => flow.name),
      ['Beta'],
    );

    // The editor's next save lands in that session.
    await click(app, buttonByText('Add Source'));
    const stored = await eventually(
      () => storedDocument(app, flows[0].id),
      (document) => document.some((element) => element.type === 'source'),
      10000,
      'the source node saved into "Beta"',
    );
    assert.equal(stored.filter((element) => element.type === 'source').length, 1);
    const after_ = (await app.invoke('get_all_flows_metadata', {})).value;
    assert.deepEqual(
      after_.map((flow) => flow.name),
      ['Beta'],
    );
  });

  test('a name typed before the dialog has focused its field is stored whole', async () => {
    await goTo(app, '/sessions');
    const name = 'Typed at once';
    // The first keys land as the dialog opens, in the same turn as the click, as a fast typist's do.
    await app.driver.executeScript(`
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New Session').click();
      return Promise.resolve().then(() => {
        const field = document.getElementById('session-name');
        field.focus();
        field.value = 'Typed';
        field.dispatchEvent(new Event('input'));
      });`);
    // Until the dialog's own focus delay has run in the page: a timer queued after it runs after it.
    const opened = await app.driver.executeScript('return performance.now()');
    await eventually(
      () =>
        app.driver.executeAsyncScript(
          'const done = arguments[arguments.length - 1]; setTimeout(() => done(performance.now()), 0);',
        ),
      (now) => now - opened > 100,
      5000,
      "the dialog's focus delay",
    );
    const field = await app.driver.findElement(By.css('#session-name'));
    await field.sendKeys(' at once');
    await eventually(
      () => field.getAttribute('value'),
      (value) => value === name,
      5000,
      'the whole name in the field',
    );
    await click(app, buttonByText('Create'));
    await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 15000);
    const names = await eventually(
      async () => (await app.invoke('get_all_flows_metadata', {})).value.map((flow) => flow.name),
      (list) => list.includes(name),
      10000,
      'the session stored under the typed name',
    );
    assert.ok(names.includes(name));
  });
});
