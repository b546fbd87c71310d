// What the page owed when its process ended (kill -9 of the program's WebKitWebProcess child):
// a document the database refused is stored once the database lets it, sent again by the page
// that comes back; a chain cut short by the end goes no further, and the page that comes back
// says how many runs were interrupted. WebDriver sets each case up and reads the page's session
// storage up to the end; from there on the program's output, the stand-in and the database tell.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { edge, openStoredFlow, pointOllamaAt, promptNode } from './lib/chain.js';
import { eventually, nodeLocator, toastText } from './lib/editor.js';
import { holdWriteLock } from './lib/lock.js';
import { databaseFile, query } from './lib/native.js';
import { detachDriver, endPage, mountedLine, saveScreen } from './lib/pageProcess.js';
import { startFakeOllama } from './fake-ollama.js';

const LEFT = 'Left by the page before this one: The page stopped unexpectedly and was reloaded (it crashed). ';
const TYPED = 'Typed while the database was held';

// The last line of a prompt names its node: "Prompt B" is B's request.
const nodeOfPrompt = (prompt) => /Prompt (\w+)$/.exec(prompt ?? '')?.[1] ?? '?';

// The page's session storage item, parsed (null while there is none).
const sessionItem = (app, key) =>
  app.driver.executeScript('const t = sessionStorage.getItem(arguments[0]); return t && JSON.parse(t)', key);

// The flow's stored nodes by id; query waits out the program's own writes.
async function storedNodes(app, id) {
  const [[data] = []] = await query(app.home, `SELECT data FROM flows WHERE id = '${id}'`);
  return Object.fromEntries((data ? JSON.parse(data) : []).filter((e) => e.position).map((e) => [e.id, e]));
}

describe('what the page owed when its process ended', () => {
  let ollama;
  before(async () => {
    ollama = await startFakeOllama();
  });
  after(() => ollama?.close());

  test('a document the database refused is stored once the hold ends, sent by the page that came back', async () => {
    let app = await startApp();
    let hold;
    try {
      const id = await openStoredFlow(app, 'Held when the page ended', [
        promptNode('P', 100, 100, { promptTemplate: 'Before' }),
      ]);
      hold = await holdWriteLock(databaseFile(app.home), Infinity);
      const field = await app.driver.findElement(nodeLocator('P')).findElement(By.css('.prompt-input'));
      await app.driver.wait(until.elementIsEnabled(field), 10000);
      await field.clear();
      await field.sendKeys(TYPED);
      await app.driver.wait(async () => (await field.getAttribute('value')) === TYPED, 5000, 'the typed text');
      await app.driver.wait(
        async () => (await toastText(app)) === 'Save failed: database is locked',
        15000,
        'the refused save told',
      );
      // Kept outside the page's process before it ends, not on a guess.
      const owed = await eventually(
        () => sessionItem(app, 'cobalt-relay:owed-documents'),
        (debts) => debts?.length === 1 && JSON.stringify(debts[0].document).includes(TYPED),
        10000,
        'the owed document in session storage',
      );
      assert.deepEqual(
        { id: owed[0].id, name: owed[0].name, failure: owed[0].failure },
        { id, name: 'Held when the page ended', failure: 'database is locked' },
      );

      app = await detachDriver(app);
      const mark = app.mark();
      await endPage(app.pid);
      await app.waitForOutput(mountedLine, 30000, mark);
      await app.waitForOutput(`${LEFT}Changes not saved yet, trying again: database is locked`, 20000, mark);
      assert.equal((await storedNodes(app, id)).P.data.promptTemplate, 'Before', 'nothing stored while held');

      hold.release();
      await hold.released;
      await eventually(
        async () => (await storedNodes(app, id)).P.data.promptTemplate,
        (text) => text === TYPED,
        15000,
        'the typed text stored by the page that came back',
      );
    } finally {
      hold?.release();
      await app.stop();
    }
  });

  test('a chain cut short goes no further: C is never sent, B stays empty, the page tells of the run', async () => {
    ollama.forget();
    let letBGo;
    const heldB = new Promise((resolve) => (letBGo = resolve));
    ollama.answer((body) => {
      const node = nodeOfPrompt(body.prompt);
      return { text: `Answer ${node}`, until: node === 'B' ? heldB : undefined };
    });
    let app = await startApp();
    try {
      await app.driver.manage().window().setRect({ width: 1200, height: 800 });
      await pointOllamaAt(app, ollama.address);
      const id = await openStoredFlow(app, 'Chain when the page ended', [
        promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
        promptNode('B', 900, 0, { promptTemplate: 'Prompt B', response: 'old answer B' }),
        promptNode('C', 1800, 0, { promptTemplate: 'Prompt C', response: 'old answer C' }),
        edge('A', 'B'),
        edge('B', 'C'),
      ]);
      const run = await app.driver.findElement(nodeLocator('A')).findElement(By.css('.chain-btn'));
      await app.driver.wait(until.elementIsEnabled(run), 10000);
      await run.click();

      const sent = () => ollama.generations().map((body) => nodeOfPrompt(body.prompt));
      await eventually(sent, (names) => names.includes('B'), 15000, "B's request at the stand-in");
      await eventually(
        () => storedNodes(app, id),
        (nodes) => nodes.A.data.response === 'Answer A' && nodes.B.data.response === '',
        15000,
        "A's answer stored, B emptied",
      );
      await eventually(
        () => sessionItem(app, 'cobalt-relay:running-nodes'),
        (runs) => JSON.stringify(runs) === JSON.stringify([{ flow: id, node: 'B' }]),
        10000,
        'B alone recorded as running in session storage',
      );

      app = await detachDriver(app);
      const mark = app.mark();
      await endPage(app.pid);
      await app.waitForOutput(mountedLine, 30000, mark);
      await app.waitForOutput(`${LEFT}1 node's run was interrupted`, 20000, mark);

      letBGo();
      const bRecord = ollama.generationRecords().find((r) => nodeOfPrompt(JSON.parse(r.body).prompt) === 'B');
      await eventually(() => bRecord.answeredAt, Boolean, 10000, "B's answer sent");
      // Were the chain to go on, C would be sent at once; a few seconds show it is not.
      const deadline = Date.now() + 5000;
      while (Date.now() < deadline) {
        assert.deepEqual(sent(), ['A', 'B'], 'only A and B ever sent');
        const nodes = await storedNodes(app, id);
        assert.equal(nodes.B.data.response, '', "B's answer not stored for the page that has gone");
        assert.equal(nodes.C.data.response, '', 'C stays emptied');
        await sleep(250);
      }
      // The editor that came back, to be looked at: no "Executing..." nor "Stop Execution".
      await saveScreen(app, 'page-end-chain-after');
    } finally {
      letBGo();
      await app.stop();
    }
  });
});
