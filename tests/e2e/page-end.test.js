// The end of the page's process (kill -9 of the program's WebKitWebProcess child, as a crash or
// the out-of-memory killer does it) while the editor shows a flow: the window loads the
// application again on the same flow and says why; an end again soon after goes to the Sessions
// page; a third asks natively whether to reload or quit, and a close of a window whose page has
// ended asks nothing. WebDriver gives up its session on such an end, so it only sets the program
// up: from then on the tests use X input, the program's output and the database.

import { randomUUID } from 'node:crypto';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp } from './lib/app.js';
import { By, until } from 'selenium-webdriver';

import { promptNode, waitForStillView } from './lib/chain.js';
import { buttonByText, goTo } from './lib/editor.js';
import { clickClose, nativeBox, pressIn, query, running, windowsNamedLikeMain } from './lib/native.js';
import { waitFor } from './lib/page.js';
import { detachDriver, endPage, mountedLine, pageProcess } from './lib/pageProcess.js';

const ENDED = "The page's process ended (crashed); loading the application again";
const TOLD = 'The page stopped unexpectedly and was reloaded (it crashed)';
const ENDED_AGAIN =
  "The page's process ended (crashed) again soon after it was loaded again; loading the Sessions page";
const TOLD_AGAIN =
  'The page stopped unexpectedly again soon after it was reloaded (it crashed), so the Sessions page was opened';
const ASKING = 'a third time soon after it was loaded again; asking whether to reload or quit';

// The centre of the element, in the window's pixels (the web view fills the window).
const centreOf = (app, element) =>
  app.driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];',
    element,
  );

// A flow with one prompt node, open in the editor from the Sessions page; answers its id and
// where its prompt field and the Sessions page's "Open" of it are, then lets the driver go.
async function programOnAFlow(name) {
  const app = await startApp();
  await app.driver.manage().window().setRect({ width: 1200, height: 800 });
  const id = randomUUID();
  const elements = [promptNode('P', 100, 100, { promptTemplate: 'Before' })];
  const saved = await app.invoke('save_flow', { id, name, data: JSON.stringify(elements) });
  assert.ok(saved.ok, saved.error);
  await goTo(app, '/sessions');
  const button = await app.driver.wait(until.elementLocated(buttonByText('Open')), 10000);
  await app.driver.wait(until.elementIsVisible(button), 10000);
  const open = await centreOf(app, button);
  await button.click();
  await app.driver.wait(until.elementLocated(By.css('.prompt-input')), 20000);
  await waitForStillView(app);
  const field = await centreOf(app, await app.driver.findElement(By.css('.prompt-input')));
  return { app: await detachDriver(app), id, field, open };
}

// Clicks at a point of the main window with the X pointer.
async function clickAt(app, [x, y]) {
  const window = await app.windowId();
  await app.xdo('mousemove', '--window', window, String(x), String(y));
  await app.xdo('click', '1');
}

const stored = async (app, id, text) => {
  const [[data] = []] = await query(app.home, `SELECT data FROM flows WHERE id = '${id}'`);
  return data?.includes(text);
};

// Types into the prompt field with X keys (after `first`, e.g. a click on "Open") until the
// flow's stored document holds the text. Without a driver nothing tells when the field is
// drawn, so what did not land (the page still loading) is done again: a click, every key
// selected and typed over.
async function typeIntoPrompt(app, id, field, text, first = async () => {}) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    await first();
    await clickAt(app, field);
    await app.xdo('key', 'ctrl+a');
    await app.xdo('type', '--delay', '20', text);
    if (await waitFor(() => stored(app, id, text), 'the typed text stored', 3000).catch(() => false)) return;
  }
  assert.fail(`"${text}" is not in the stored flow`);
}

describe("the end of the page's process", () => {
  test('brings the editor back on the same flow, tells why, and answers keys again', async () => {
    const { app, id, field } = await programOnAFlow('Ended once');
    try {
      const mark = app.mark();
      const ended = await endPage(app.pid);
      await app.waitForOutput(ENDED, 20000, mark);
      await app.waitForOutput(mountedLine, 30000, mark);
      await app.waitForOutput(TOLD, 20000, mark);
      assert.ok(await pageProcess(app.pid, ended), 'a new page process runs');
      await typeIntoPrompt(app, id, field, 'Typed after the page came back');
    } finally {
      await app.stop();
    }
  });

  test('an end soon after goes to Sessions, a third asks, and a close of the ended page asks nothing', async () => {
    const { app, id, field, open } = await programOnAFlow('Ended often');
    try {
      let mark = app.mark();
      let ended = await endPage(app.pid);
      await app.waitForOutput(mountedLine, 30000, mark);
      await app.waitForOutput(TOLD, 20000, mark);

      // Again, as soon as the page that came back is there.
      mark = app.mark();
      ended = await endPage(app.pid, ended);
      await app.waitForOutput(ENDED_AGAIN, 20000, mark);
      await app.waitForOutput(mountedLine, 30000, mark);
      await app.waitForOutput(TOLD_AGAIN, 20000, mark);
      // The Sessions page: its "Open" opens the flow, which takes keys.
      let opened = false;
      await typeIntoPrompt(app, id, field, 'Typed on the flow opened from Sessions', async () => {
        if (!opened) await clickAt(app, open);
        opened = await stored(app, id, 'Typed after');
      });

      // A third time: the person is asked; Reload (the default) loads the application again.
      mark = app.mark();
      ended = await endPage(app.pid, ended);
      await app.waitForOutput(ASKING, 20000, mark);
      await pressIn(app, await nativeBox(app), 'Return');
      await app.waitForOutput(mountedLine, 30000, mark);

      // And again: the question is on screen while the page has ended; closing the window ends
      // the program at once, with no question of unsaved changes.
      mark = app.mark();
      await endPage(app.pid, ended);
      await app.waitForOutput(ASKING, 20000, mark);
      await nativeBox(app);
      await clickClose(app);
      await waitFor(async () => !(await running(app.pid)), 'the program to end', 15000);
      assert.doesNotMatch(app.output().slice(mark), /close hook/);
      assert.equal((await windowsNamedLikeMain(app)).length, 0);
    } finally {
      await app.stop();
    }
  });
});
