// Keys typed while another program holds the database past the program's busy wait, and then
// what the person does with the flow: every page and the close go through one order of the
// flow's writes, so the newest document is what is opened, exported and kept, a rename and the
// typed text both survive, and a delete stays a delete.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { By, Key, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { openStoredFlow, sourceNode, waitForStillView } from './lib/chain.js';
import {
  buttonByText,
  click,
  eventually,
  goTo,
  recordToasts,
  screenshot,
  storedDocument,
  toastsSeen,
} from './lib/editor.js';
import { holdWriteLock } from './lib/lock.js';
import { answerNativeBox, clickClose, databaseFile, exitTime, programPid, query } from './lib/native.js';
import { waitFor } from './lib/page.js';

const OLD = 'Stored before.';
const TYPED = ' Typed while the database was held.';

describe('keys refused while the database is held, then the session used from its card', () => {
  let app;
  const ids = {};

  before(async () => {
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  });
  after(async () => {
    await app?.stop();
  });

  const field = () => app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea'));
  const path_ = () => app.driver.executeScript('return location.pathname');
  const card = (name) =>
    app.driver.findElement(
      By.xpath(`//div[contains(concat(' ', @class, ' '), ' session-card ')][.//h3[normalize-space()='${name}']]`),
    );
  const cardButton = async (name, text) => {
    // The list loads as the page appears.
    await app.driver.wait(until.elementLocated(By.xpath(`//h3[normalize-space()='${name}']`)), 10000);
    return (await card(name)).findElement(By.xpath(`.//button[normalize-space()='${text}']`));
  };
  const stored = async (id) => {
    const answer = await app.invoke('get_flow', { id });
    assert.equal(answer.ok, true, answer.error);
    return answer.value && [answer.value.name, JSON.parse(answer.value.data)[0].data.sourceText];
  };

  // Types into the flow's source node while the database is held for `holdMs` and leaves at once
  // with "Back to Sessions", before the refusal of the keys' save has come; answers on the
  // Sessions page once the hold has ended.
  async function typeHeldAndLeave(name, holdMs) {
    await goTo(app, '/');
    const id = await openStoredFlow(app, name, [sourceNode('s', 0, 0, OLD)]);
    ids[name] = id;
    await waitForStillView(app);
    const { released } = await holdWriteLock(databaseFile(app.home), holdMs);
    await (await field()).sendKeys(Key.END, TYPED);
    await click(app, buttonByText('Back to Sessions'));
    await waitFor(async () => (await path_()) === '/sessions', 'the Sessions page', 20000);
    await released;
    return id;
  }

  const cases = [
    {
      row: 'Open on the card shows the typed text, and the next key keeps it',
      name: 'Opened',
      async use(name) {
        await (await cardButton(name, 'Open')).click();
        await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 10000);
        await waitForStillView(app);
        assert.equal(await (await field()).getAttribute('value'), OLD + TYPED);
        await (await field()).sendKeys(Key.END, '!');
        await goTo(app, '/sessions');
      },
      kept: [OLD + TYPED + '!', 'Opened'],
    },
    {
      row: 'Delete on the card, answered yes: the session does not come back',
      name: 'Deleted',
      async use(name) {
        await (await cardButton(name, 'Delete')).click();
        await answerNativeBox(app, 'Return');
        await waitFor(
          async () => (await app.driver.findElements(By.xpath(`//h3[normalize-space()='${name}']`))).length === 0,
          'the card to go',
        );
        await goTo(app, '/help');
        await goTo(app, '/sessions');
      },
      kept: null,
    },
    {
      row: 'a rename of the card: the new name and the typed text both stay',
      name: 'Renamed',
      async use(name) {
        await cardButton(name, 'Open');
        await (await (await card(name)).findElement(By.css('.session-name'))).click();
        const input = await app.driver.findElement(By.css('.session-name-input'));
        await input.sendKeys(Key.END, ' again', Key.ENTER);
        await waitFor(async () => (await stored(ids[name]))?.[0] === 'Renamed again', 'the rename stored');
        await goTo(app, '/help');
        await goTo(app, '/sessions');
      },
      kept: [OLD + TYPED, 'Renamed again'],
    },
    {
      row: 'Export from the card writes the typed text',
      name: 'Exported',
      async use(name) {
        await (await cardButton(name, 'Export')).click();
        const file = path.join(app.home, 'Downloads', `${name}.json`);
        await app.waitForOutput(`to ${file}, success: true\n`);
        const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.equal(exported.data[0].data.sourceText, OLD + TYPED);
      },
      kept: [OLD + TYPED, 'Exported'],
    },
  ];

  for (const { row, name, use, kept } of cases) {
    test(row, async () => {
      const id = await typeHeldAndLeave(name, 7000);
      await use(name);
      const now = await stored(id);
      assert.deepEqual(now && [now[1], now[0]], kept);
    });
  }

  test('the window closed afterwards: the database file holds what each card left', async () => {
    const pid = await programPid(app);
    await clickClose(app);
    await exitTime(pid, 12000);
    for (const { name, kept } of cases) {
      const rows = await query(app.home, `SELECT name, data FROM flows WHERE id = '${ids[name]}'`);
      const now = rows.map(([storedName, data]) => [JSON.parse(data)[0].data.sourceText, storedName]);
      assert.deepEqual(now, kept ? [kept] : [], name);
    }
  });
});

describe('leaving the editor and renaming while the database is held', () => {
  let app;

  before(async () => {
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  });
  after(async () => {
    await app?.stop();
  });

  const path_ = () => app.driver.executeScript('return location.pathname');

  test('"Back to Sessions" says it is saving, Sessions says the text is not saved yet and stores it once the hold ends', async () => {
    const id = await openStoredFlow(app, 'Waited', [sourceNode('s', 0, 0, OLD)]);
    await waitForStillView(app);
    await recordToasts(app);
    // Held past the page's 9 s of attempts, until a second refusal is told there.
    const { release } = await holdWriteLock(databaseFile(app.home), 60000);
    await (await app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea'))).sendKeys(Key.END, TYPED);
    await click(app, buttonByText('Back to Sessions'));
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('Saving changes...'),
      3000,
      'the saving notice',
    );
    await screenshot(app, 'leaving-while-held-saving');
    assert.equal(await path_(), '/editor');
    await waitFor(async () => (await path_()) === '/sessions', 'the Sessions page', 15000);
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.at(-1) === 'Changes not saved yet, trying again: database is locked',
      3000,
      'the notice that the text is not saved yet',
    );
    await screenshot(app, 'leaving-while-held-not-saved');
    await release();
    await eventually(
      () => storedDocument(app, id),
      (document) => document[0].data.sourceText === OLD + TYPED,
      10000,
      'the text stored from the Sessions page',
    );
    assert.equal(await path_(), '/sessions');
  });

  test('Export right after a rename refused while held writes the stored name', async () => {
    const id = 'export-held';
    assert.equal((await app.invoke('save_flow', { id, name: 'Stored name', data: '[]' })).ok, true);
    await goTo(app, '/help');
    await goTo(app, '/sessions');
    const name = await app.driver.wait(until.elementLocated(By.xpath("//h3[normalize-space()='Stored name']")), 10000);
    await name.click();
    const input = await app.driver.findElement(By.css('.session-name-input'));
    await recordToasts(app);
    // Held until the rename has been refused past the program's busy wait.
    const { release } = await holdWriteLock(databaseFile(app.home), 60000);
    await input.sendKeys(Key.END, ' never stored', Key.ENTER);
    const cardOf = await app.driver.findElement(
      By.xpath("//div[contains(concat(' ', @class, ' '), ' session-card ')][.//input[@aria-label='Session name']]"),
    );
    await (await cardOf.findElement(By.xpath(".//button[normalize-space()='Export']"))).click();
    const downloads = path.join(app.home, 'Downloads');
    await app.waitForOutput(`to ${path.join(downloads, 'Stored name.json')}, success: true\n`, 12000);
    assert.equal(JSON.parse(fs.readFileSync(path.join(downloads, 'Stored name.json'), 'utf8')).name, 'Stored name');
    assert.equal(fs.existsSync(path.join(downloads, 'Stored name never stored.json')), false);
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('Failed to update session name: database is locked'),
      10000,
      'the refusal told',
    );
    await release();
    assert.equal((await app.invoke('get_flow', { id })).value.name, 'Stored name');
  });

  test('a list that could not be read is told, and shown once the database is free', async () => {
    assert.equal((await app.invoke('save_flow', { id: 'listed', name: 'Listed once free', data: '[]' })).ok, true);
    await goTo(app, '/help');
    const { release } = await holdWriteLock(databaseFile(app.home), 60000, 'EXCLUSIVE');
    await goTo(app, '/sessions');
    const told = await app.driver.wait(until.elementLocated(By.css('.sessions-failed')), 10000);
    assert.match(await told.getText(), /^Failed to load sessions: database is locked/);
    assert.equal((await app.driver.findElements(By.css('.empty-state'))).length, 0);
    await screenshot(app, 'sessions-list-not-read');
    await release();
    await app.driver.wait(until.elementLocated(By.xpath("//h3[normalize-space()='Listed once free']")), 8000);
    assert.equal((await app.driver.findElements(By.css('.sessions-failed'))).length, 0);
  });

  test('a rename refused while held is told, and the typed name stays to try again', async () => {
    const id = 'rename-held';
    assert.equal((await app.invoke('save_flow', { id, name: 'Held name', data: '[]' })).ok, true);
    await goTo(app, '/help');
    await goTo(app, '/sessions');
    await recordToasts(app);
    await waitFor(
      async () => (await app.driver.findElements(By.xpath("//h3[normalize-space()='Held name']"))).length,
      'the card',
    );
    await (await app.driver.findElement(By.xpath("//h3[normalize-space()='Held name']"))).click();
    const input = await app.driver.findElement(By.css('.session-name-input'));
    const { release } = await holdWriteLock(databaseFile(app.home), 60000);
    await input.sendKeys(Key.END, ' changed', Key.ENTER);
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('Failed to update session name: database is locked'),
      10000,
      'the refusal told',
    );
    await screenshot(app, 'sessions-rename-refused');
    assert.equal(await input.getAttribute('value'), 'Held name changed');
    await release();
    await input.sendKeys(Key.ENTER);
    await eventually(
      async () => (await app.invoke('get_flow', { id })).value.name,
      (name) => name === 'Held name changed',
      5000,
      'the rename stored',
    );
  });
});
