// A double click on "Create" while the database is slow to take the write: one session, and the
// editor works on that one.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { holdWriteLock } from './lib/lock.js';
import { buttonByText, click, eventually, goTo, storedDocument } from './lib/editor.js';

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
    await app.driver.wait(until.elementIsVisible(field), 5000);
    await field.clear();
    await field.sendKeys('Beta');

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
});
