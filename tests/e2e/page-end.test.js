// The end of the page's process (kill -9 of the program's WebKitWebProcess child, as a crash or
// the out-of-memory killer does it) while the editor shows a flow: the window loads the
// application again on the same flow and says why; an end again soon after goes to the Sessions
// page; a third asks natively whether to reload or quit, and Quit ends the program without
// waiting for the ended page. WebDriver gives up its session on such an end, so it only sets the program
// up: from then on the tests use X input, the program's output and the database.

import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp } from './lib/app.js';
import { By, until } from 'selenium-webdriver';

import { promptNode, waitForStillView } from './lib/chain.js';
import { buttonByText, goTo } from './lib/editor.js';
import { nativeBox, pressIn, query, running, windowsNamedLikeMain } from './lib/native.js';
import { waitFor } from './lib/page.js';
import { pixelAt } from './lib/x11.js';
import { detachDriver, endPage, mountedLine, pageProcess } from './lib/pageProcess.js';

const run = promisify(execFile);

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
  const open = await spot(app, await centreOf(app, button));
  await button.click();
  await app.driver.wait(until.elementLocated(By.css('.prompt-input')), 20000);
  await waitForStillView(app);
  const field = await spot(app, await centreOf(app, await app.driver.findElement(By.css('.prompt-input'))));
  return { app: await detachDriver(app), id, field, open };
}

// Where the main window's top left corner is on the screen.
async function windowOrigin(app) {
  const [id] = await windowsNamedLikeMain(app);
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id], {
    env: { ...process.env, DISPLAY: app.display },
  });
  return [Number(stdout.match(/^X=(\d+)/m)[1]), Number(stdout.match(/^Y=(\d+)/m)[1])];
}

// A point of the window and the colour drawn there now, so that a test can wait until the
// page draws it again.
async function spot(app, [x, y]) {
  const [left, top] = await windowOrigin(app);
  const at = { x: left + x, y: top + y };
  // Once it holds still: the page may be fading it in.
  let colour = await pixelAt(app.display, at.x, at.y);
  await waitFor(
    async () => {
      const now = await pixelAt(app.display, at.x, at.y);
      const still = now === colour;
      colour = now;
      return still;
    },
    'a still spot',
    10000,
  );
  return { ...at, colour };
}

// Waits until the spot shows its colour again (the page that came back has drawn it), then
// clicks it with the X pointer.
async function clickWhenDrawn(app, { x, y, colour }, what) {
  await waitFor(async () => (await pixelAt(app.display, x, y)) === colour, `${what} drawn`, 30000);
  await app.xdo('mousemove', String(x), String(y), 'click', '1');
}

// Whether the flow's stored document holds the text; asked again while the program's write
// holds the database.
const stored = async (app, id, text) => {
  try {
    const [[data] = []] = await query(app.home, `SELECT data FROM flows WHERE id = '${id}'`);
    return data?.includes(text);
  } catch (error) {
    if (/database is locked/.test(error.message)) return false;
    throw error;
  }
};

// Types into the prompt field with X keys once it is drawn; the flow's stored document then
// holds the text.
async function typeIntoPrompt(app, id, field, text) {
  await clickWhenDrawn(app, field, 'the prompt field');
  await app.xdo('key', 'ctrl+a');
  await app.xdo('type', '--delay', '20', text);
  await waitFor(() => stored(app, id, text), `"${text}" in the stored flow`, 20000);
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

  test('an end soon after goes to Sessions, a third asks whether to reload or quit', async () => {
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
      await clickWhenDrawn(app, open, 'the Sessions page\'s "Open"');
      await typeIntoPrompt(app, id, field, 'Typed on the flow opened from Sessions');

      // A third time: the person is asked; Reload (the default) loads the application again.
      mark = app.mark();
      ended = await endPage(app.pid, ended);
      await app.waitForOutput(ASKING, 20000, mark);
      await pressIn(app, await nativeBox(app), 'Return');
      await app.waitForOutput(mountedLine, 30000, mark);

      // And again: Quit ends the program, with no wait for the ended page's hook and no
      // question of unsaved changes.
      mark = app.mark();
      await endPage(app.pid, ended);
      await app.waitForOutput(ASKING, 20000, mark);
      await pressIn(app, await nativeBox(app), 'alt+q');
      await waitFor(async () => !(await running(app.pid)), 'the program to end', 15000);
      assert.doesNotMatch(app.output().slice(mark), /close hook/);
      assert.equal((await windowsNamedLikeMain(app)).length, 0);
    } finally {
      await app.stop();
    }
  });
});
