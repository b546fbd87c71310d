// The Sessions page as a person uses it in the real window: create, rename, open, export into
// the Downloads folder, import through the page's file chooser, delete after the native question.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Key, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { buttonByText, click, eventually, recordToasts, storedDocument, toastsSeen, typeInto } from './lib/editor.js';
import { answerNativeBox } from './lib/native.js';
import { screenshot as saveScreenshot, waitFor } from './lib/page.js';

const run = promisify(execFile);
const DOC = [
  { id: 'src-1', type: 'source', position: { x: 100, y: 120 }, data: { text: 'Grüße 😀', numSources: 3 } },
  { id: 'p-1', type: 'prompt', position: { x: 420, y: 120 }, data: { promptTemplate: 'Summarise', modelConfig: {} } },
  { id: 'e-1', source: 'src-1', target: 'p-1' },
];

describe('the Sessions page', () => {
  let app;
  const downloads = () => path.join(app.home, 'Downloads');
  const find = (css) => app.driver.findElement(By.css(css));
  const findAll = (css) => app.driver.findElements(By.css(css));

  const screenshot = (name) => saveScreenshot(app, name);

  // Goes to the page through the header link, as a person would, and waits for its list.
  async function openSessionsPage() {
    await app.driver.executeScript(
      "history.pushState({}, '', '/help'); window.dispatchEvent(new PopStateEvent('popstate'))",
    );
    await waitFor(async () => (await findAll('.help-view')).length > 0, 'the help page');
    await (await app.driver.findElement(By.linkText('Sessions'))).click();
    await waitFor(
      () => app.driver.executeScript("return !!document.querySelector('.sessions-grid, .empty-state')"),
      'the session list',
    );
  }

  const cardNames = () =>
    app.driver.executeScript("return [...document.querySelectorAll('.session-name')].map((n) => n.textContent)");

  const card = (name) =>
    app.driver.findElement(
      By.xpath(`//div[contains(concat(' ', @class, ' '), ' session-card ')][.//h3[normalize-space()='${name}']]`),
    );

  const cardButton = async (name, text) =>
    (await card(name)).findElement(By.xpath(`.//button[normalize-space()='${text}']`));

  const stored = async () => {
    const answer = await app.invoke('get_all_flows_metadata', {});
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };

  // The page's alerts still reach the native box; this only notes their texts as well.
  const noteAlerts = () =>
    app.driver.executeScript(`
      if (!window.__alerts) {
        window.__alerts = [];
        const shown = window.alert;
        window.alert = (message) => { window.__alerts.push(String(message)); shown(message); };
      }`);
  const alerts = () => app.driver.executeScript('return window.__alerts.slice()');

  async function downloaded(name) {
    const file = path.join(downloads(), name);
    await app.waitForOutput(`to ${file}, success: true\n`);
    return fs.readFileSync(file, 'utf8');
  }

  before(async () => {
    app = await startApp();
    await app.driver.wait(
      async () => app.driver.executeScript("return !!document.querySelector('.app-container')"),
      15000,
    );
  });
  after(async () => {
    await app?.stop();
  });

  test('with no sessions the page shows its empty state', async () => {
    await openSessionsPage();
    assert.equal(await find('.sessions-header h1').getText(), 'Previous Sessions');
    assert.match(await find('.empty-state').getText(), /Create Your First Flow/);
    await screenshot('sessions-empty.png');
  });

  test('a new session is stored under its trimmed name and the editor opens', async () => {
    await (await app.driver.findElement(By.xpath("//button[normalize-space()='New Session']"))).click();
    const field = await find('#session-name');
    await waitFor(
      async () => (await app.driver.switchTo().activeElement().getAttribute('id')) === 'session-name',
      'focus',
    );
    assert.equal(await field.getAttribute('value'), 'Untitled Session');
    await typeInto(app, field, '   My flow   ');
    await screenshot('sessions-create-dialog.png');
    await (await app.driver.findElement(By.xpath("//button[normalize-space()='Create']"))).click();
    await waitFor(async () => (await app.driver.executeScript('return location.pathname')) === '/editor', 'the editor');
    const flows = await stored();
    assert.deepEqual(
      flows.map((f) => f.name),
      ['My flow'],
    );
    assert.equal((await app.invoke('get_flow', { id: flows[0].id })).value.data, '[]');
  });

  test('a blank name cannot be created', async () => {
    await openSessionsPage();
    await (await app.driver.findElement(By.xpath("//button[normalize-space()='New Session']"))).click();
    const field = await find('#session-name');
    await typeInto(app, field, '   ');
    await field.sendKeys(Key.ENTER);
    const create = await app.driver.findElement(By.xpath("//button[normalize-space()='Create']"));
    assert.equal(await create.isEnabled(), false);
    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await findAll('.modal-backdrop')).length === 0, 'the dialog to close');
    assert.equal((await stored()).length, 1);
  });

  test('a name is changed in place: Enter saves, Esc and a blank name keep it', async () => {
    const [{ id }] = await stored();
    assert.equal((await app.invoke('save_flow', { id, name: 'My flow', data: JSON.stringify(DOC) })).ok, true);
    await openSessionsPage();

    const edit = async (keys) => {
      await (await (await card(await nameOf(id))).findElement(By.css('.session-name'))).click();
      const input = await find('.session-name-input');
      await waitFor(
        async () => (await app.driver.switchTo().activeElement().getAttribute('class')) === 'session-name-input',
        'the name field',
      );
      await input.sendKeys(...keys);
      await waitFor(async () => (await findAll('.session-name-input')).length === 0, 'the field to close');
    };
    const nameOf = async (flowId) => (await app.invoke('get_flow', { id: flowId })).value.name;

    await edit(['Renamed flow', Key.ENTER]);
    await waitFor(async () => (await nameOf(id)) === 'Renamed flow', 'the rename to be stored');
    assert.deepEqual(await cardNames(), ['Renamed flow']);
    assert.deepEqual(JSON.parse((await app.invoke('get_flow', { id })).value.data), DOC);

    await edit(['Not kept', Key.ESCAPE]);
    await edit([Key.BACK_SPACE, Key.ENTER]);
    assert.deepEqual(await cardNames(), ['Renamed flow']);
    assert.equal(await nameOf(id), 'Renamed flow');
  });

  // Every toast is kept: the second export's may come while the first one's still shows.
  const toastSeen = (text) =>
    eventually(
      () => toastsSeen(app),
      (seen) => seen.includes(text),
      15000,
      `the toast "${text}"`,
    );

  test('Export writes the session file into Downloads, a second one beside it, and says where', async () => {
    const [{ id }] = await stored();
    const expected = JSON.stringify({ name: 'Renamed flow', data: DOC }, null, 2);
    await recordToasts(app);
    await (await cardButton('Renamed flow', 'Export')).click();
    assert.equal(await downloaded('Renamed flow.json'), expected);
    await toastSeen('Exported to Downloads: Renamed flow.json');
    await (await cardButton('Renamed flow', 'Export')).click();
    assert.equal(await downloaded('Renamed flow (1).json'), expected);
    // The name the program's download handler chose, not the one the page asked for.
    await toastSeen('Exported to Downloads: Renamed flow (1).json');
    await screenshot('sessions-exported.png');
    assert.deepEqual(fs.readdirSync(downloads()).sort(), ['Renamed flow (1).json', 'Renamed flow.json']);
    assert.equal(expected.startsWith('{\n  "name"'), true);
    assert.equal((await stored()).length, 1, id);
  });

  // Downloads is a file in the way: the program's download handler refuses the download, and the
  // page shows the handler's reason.
  test('an export that could not be saved is told with its failure', async () => {
    const folder = downloads();
    fs.renameSync(folder, `${folder}.kept`);
    fs.writeFileSync(folder, 'not a folder');
    try {
      await recordToasts(app);
      await (await cardButton('Renamed flow', 'Export')).click();
      const [, failure] = await app.waitForOutput(/Download finished: blob:\S+ to .*, success: false, (.+)\n/);
      assert.equal(failure, `Could not save into ${folder}: Not a directory (os error 20)`);
      await toastSeen(`Export failed: ${failure}`);
      assert.equal(fs.readFileSync(folder, 'utf8'), 'not a folder');
    } finally {
      fs.rmSync(folder);
      fs.renameSync(`${folder}.kept`, folder);
    }
  });

  test('Import of the exported file adds a second session with a new id and the same document', async () => {
    await noteAlerts();
    const [original] = await stored();
    await (await find('input[type="file"]')).sendKeys(path.join(downloads(), 'Renamed flow.json'));
    await waitFor(async () => (await alerts()).length === 1, 'the alert');
    assert.deepEqual(await alerts(), ['Session imported successfully!']);
    await answerNativeBox(app, 'Return');
    const flows = await stored();
    assert.equal(flows.length, 2);
    const copy = flows.find((f) => f.id !== original.id);
    assert.equal(copy.name, 'Renamed flow');
    assert.match(copy.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(JSON.parse((await app.invoke('get_flow', { id: copy.id })).value.data), DOC);
    await waitFor(async () => (await cardNames()).length === 2, 'two cards');
    await app.driver.executeScript("document.querySelectorAll('.session-card')[0].scrollIntoView()");
    await screenshot('sessions-cards.png');
  });

  for (const [what, file, text, message] of [
    ['not JSON', 'not-json.json', 'this is not JSON', /^Failed to import session: .*JSON/],
    ['without a name', 'no-name.json', '{\n  "data": []\n}', /^Failed to import session: Invalid session file format$/],
  ]) {
    test(`a file ${what} gets the native message box and stores nothing`, async () => {
      const chosen = path.join(app.home, file);
      fs.writeFileSync(chosen, text);
      await app.driver.executeScript('window.__alerts.length = 0');
      await (await find('input[type="file"]')).sendKeys(chosen);
      await waitFor(async () => (await alerts()).length === 1, 'the alert');
      assert.match((await alerts())[0], message);
      await answerNativeBox(app, 'Return');
      assert.equal((await stored()).length, 2);
    });
  }

  test('Delete asks natively: no keeps the session, yes removes it', async () => {
    const before_ = await stored();
    const [newest] = before_;
    const deleteNewest = async () => {
      const buttons = await findAll('.session-card .btn-danger');
      await buttons[0].click();
    };
    await deleteNewest();
    await answerNativeBox(app, 'Escape');
    await sleep(300);
    assert.equal((await stored()).length, 2);
    assert.equal((await cardNames()).length, 2);

    await deleteNewest();
    await answerNativeBox(app, 'Return');
    await waitFor(async () => (await cardNames()).length === 1, 'one card');
    const left = await stored();
    assert.equal(left.length, 1);
    assert.notEqual(left[0].id, newest.id);
  });

  test('a long list draws its first cards and the rest as it is scrolled', async () => {
    const flows = Array.from(
      { length: 150 },
      (_, i) => `('long-${i}', 'Long ${i}', '[]', ${1700000000 + i}, ${1700000000 + i})`,
    );
    await run('sqlite3', [
      '-cmd',
      '.timeout 5000',
      path.join(app.home, '.vesper', 'vesper.db'),
      `INSERT INTO flows VALUES ${flows.join(',')};`,
    ]);
    await openSessionsPage();
    const count = () => app.driver.executeScript("return document.querySelectorAll('.session-card').length");
    const first = await count();
    assert.ok(first > 0 && first < 151, `${first} cards at first`);
    await waitFor(async () => {
      await app.driver.executeScript(
        "const view = document.querySelector('.sessions-view'); view.scrollTop = view.scrollHeight",
      );
      return (await count()) === 151;
    }, 'every card after scrolling');
    assert.equal((await cardNames()).at(-1), 'Long 0');
  });

  test("a name typed and then the card's Open clicked: the editor saves under the new name", async () => {
    const id = 'rename-then-open';
    assert.equal((await app.invoke('save_flow', { id, name: 'Before', data: '[]' })).ok, true);
    await openSessionsPage();
    await (await (await card('Before')).findElement(By.css('.session-name'))).click();
    const input = await find('.session-name-input');
    await waitFor(
      async () => (await app.driver.switchTo().activeElement().getAttribute('class')) === 'session-name-input',
      'the name field',
    );
    await input.sendKeys('After');
    // The pointer goes down on Open while the field still has the focus, as a person's click does.
    const open = await input.findElement(
      By.xpath(
        "./ancestor::div[contains(concat(' ', @class, ' '), ' session-card ')]//button[normalize-space()='Open']",
      ),
    );
    await open.click();
    await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 15000);
    await click(app, buttonByText('Add Node'));
    await eventually(
      () => storedDocument(app, id),
      (document) => document.some((element) => element.type === 'prompt'),
      10000,
      'the new node saved',
    );
    assert.equal((await app.invoke('get_flow', { id })).value.name, 'After');
  });
});
