// The window closed with its close button while work is not yet stored: the page's hook keeps
// trying within its bound, so the program ends with the work in the database file.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { openStoredFlow, sourceNode, waitForStillView } from './lib/chain.js';
import { holdWriteLock } from './lib/lock.js';
import {
  clickClose,
  databaseFile,
  exitTime,
  nativeBox,
  pressIn,
  programPid,
  query,
  running,
  windowsNamedLikeMain,
} from './lib/native.js';
import { waitFor } from './lib/page.js';

describe('closing the window with work not yet stored', () => {
  const TYPED = 'Typed just before the close.';

  // Opens a flow, holds the database from `heldBefore` ms before the close until `afterClose` ms
  // after it, types while it is held and clicks the close button.
  async function closeWhileHeld(app, afterClose, heldBefore = 1000) {
    const id = await openStoredFlow(app, 'Closed while held', [sourceNode('s', 0, 0, '')]);
    await waitForStillView(app);
    const { released } = await holdWriteLock(databaseFile(app.home), heldBefore + afterClose);
    const lockedAt = Date.now();
    await (await app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea'))).sendKeys(TYPED);
    const pid = await programPid(app);
    await sleep(Math.max(0, lockedAt + heldBefore - Date.now()));
    await clickClose(app);
    return { id, pid, released };
  }

  const storedText = async (app, id) => {
    const [[data]] = await query(app.home, `SELECT data FROM flows WHERE id = '${id}'`);
    return JSON.parse(data)[0].data.sourceText;
  };

  // The first attempt is refused after the 5 s busy wait; a later one lands as the hold ends,
  // within the close's 10 s.
  for (const afterClose of [7000, 9000]) {
    test(`keys typed while held, the window closed, the hold ends ${afterClose / 1000} s later: the text is stored`, async () => {
      const app = await startApp();
      try {
        const { id, pid, released } = await closeWhileHeld(app, afterClose);
        const took = await exitTime(pid, 12000);
        await released;
        assert.ok(took > afterClose - 1000, `ended ${took} ms after the close, before the hold ended`);
        assert.equal(await storedText(app, id), TYPED);
      } finally {
        await app.stop();
      }
    });
  }

  test("the hold outlasts the close's bound: the question keeps the window, and the save lands once the hold ends", async () => {
    const app = await startApp();
    try {
      const { id, pid, released } = await closeWhileHeld(app, 30000);
      const box = await nativeBox(app, 12000);
      // "Keep Open" is the question's default answer.
      await pressIn(app, box, 'Return');
      await waitFor(async () => (await windowsNamedLikeMain(app)).length === 1, 'the question to go');
      assert.equal(await running(pid), true, 'the window was kept');
      await released;
      // The retry timer sends the owed document again once the hold has ended.
      await waitFor(async () => (await storedText(app, id)) === TYPED, 'the owed save to land', 10000);
      // Nothing is owed any more: a second close ends the program without a question.
      await clickClose(app);
      await exitTime(pid, 5000);
      assert.equal(await storedText(app, id), TYPED);
    } finally {
      await app.stop();
    }
  });

  test('a key typed into Settings, the window closed without leaving the field: the key is stored', async () => {
    const KEY = 'sk-typed-before-the-close-0123';
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
    try {
      const app = await startApp({ home });
      try {
        await (await app.driver.findElement(By.linkText('Settings'))).click();
        await waitFor(() => app.output().includes('Settings view initialization complete'), 'the settings load');
        const field = await app.driver.findElement(By.id('openai_api_key'));
        await field.sendKeys(KEY);
        assert.equal(await app.driver.executeScript('return document.activeElement.id'), 'openai_api_key');
        const pid = await programPid(app);
        await clickClose(app);
        await exitTime(pid, 12000);
      } finally {
        await app.stop();
      }
      const rows = await query(home, "SELECT value FROM settings WHERE key = 'openai_api_key'");
      assert.equal(rows.length, 1, 'the key has a row');
      assert.match(rows[0][0], /^protected:v1:/);

      // The program started again reads it back.
      const again = await startApp({ home });
      try {
        const answer = await again.invoke('get_setting', { key: 'openai_api_key' });
        assert.deepEqual(answer, { ok: true, value: KEY });
      } finally {
        await again.stop();
      }
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
