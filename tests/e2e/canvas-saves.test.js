// Keys typed on the canvas reach the stored flow however quickly the person leaves, and the
// editor as it looks in each of its two drawing modes.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { edge, openStoredFlow, promptNode, sourceNode, waitForStillView } from './lib/chain.js';
import {
  buttonByText,
  click,
  eventually,
  goTo,
  openSession,
  recordToasts,
  screenshot,
  storedDocument,
  toastsSeen,
} from './lib/editor.js';
import { holdWriteLock } from './lib/lock.js';

const BURST = 'The quick brown fox jumps over the lazy dog, 0123456789 times!';

describe('saves off the key path', () => {
  let app;

  before(async () => {
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  });
  after(async () => {
    await app?.stop();
  });

  const field = (id) => app.driver.findElement(By.css(`.vue-flow__node[data-id="${id}"] textarea`));

  test('a burst typed into each field, then leaving the editor at once: every key is stored', async () => {
    const flowId = await openStoredFlow(app, 'Burst', [
      sourceNode('s', -700, 0, ''),
      promptNode('p', 0, 0, { selectedModel: '', modelProvider: '' }),
      edge('s', 'p'),
    ]);
    await waitForStillView(app);
    await (await field('s')).sendKeys(BURST);
    await (await field('p')).sendKeys(BURST.toUpperCase());
    // Straight out, before a pause could let the pending save go on its own.
    await app.driver.executeScript(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Back to Sessions').click()",
    );
    const stored = await eventually(
      () => storedDocument(app, flowId),
      (doc) => doc.find((e) => e.id === 'p')?.data.promptTemplate === BURST.toUpperCase(),
      5000,
      'the prompt text stored',
    );
    const source = stored.find((element) => element.id === 's');
    assert.equal(source.data.sourceText, BURST);
    assert.equal(source.data.response, BURST, 'an edge leaves the source node');
    // The Sessions page lists flows stored since only when it is opened again.
    await goTo(app, '/');
  });

  test('the editor in its full look and in its cheap look', async () => {
    await openStoredFlow(app, 'Looks', [
      sourceNode('s', -700, 0, 'Notes to feed the prompt.'),
      promptNode('p', 0, 0, {
        promptTemplate: 'Summarise the notes.',
        response: 'A summary.\n'.repeat(40),
      }),
      edge('s', 'p'),
    ]);
    await waitForStillView(app);
    await app.driver.executeScript("document.documentElement.classList.remove('cheap-look')");
    await screenshot(app, 'editor-look-full');
    // The host tells the page how the web view draws; this forces the cheap look's styles.
    await app.driver.executeScript("document.documentElement.classList.add('cheap-look')");
    // Past the nodes' own short transitions.
    await sleep(500);
    await screenshot(app, 'editor-look-cheap');
    // No shadow on the canvas is blurred: the third length of each is 0.
    const shadows = await app.driver.executeScript(
      "return [...document.querySelectorAll('.vue-flow *, .top-bar')].map((e) => getComputedStyle(e).boxShadow).filter((s) => s !== 'none')",
    );
    const blurred = shadows.filter((shadow) =>
      [...shadow.matchAll(/(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px/g)].some((m) => Number(m[3]) > 0),
    );
    assert.deepEqual(blurred, []);
  });
});

describe('keys typed while another program holds the database', () => {
  let app;

  before(async () => {
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  });
  after(async () => {
    await app?.stop();
  });

  const TYPED = 'Typed while the database was held.';
  const field = () => app.driver.findElement(By.css('.vue-flow__node[data-id="s"] textarea'));
  const storedText = async (flowId) => (await storedDocument(app, flowId)).find((e) => e.id === 's').data.sourceText;

  // Held until the save of the keys is refused past the program's busy wait; answers once the
  // refusal is shown and the lock has ended, with no further change made.
  async function typeWhileHeld(name) {
    // The Sessions page lists flows stored since only when it is opened again.
    await goTo(app, '/');
    const flowId = await openStoredFlow(app, name, [sourceNode('s', 0, 0, '')]);
    await waitForStillView(app);
    await recordToasts(app);
    const logged = app.output().length;
    const { release } = await holdWriteLock(path.join(app.home, '.vesper', 'vesper.db'), 60000);
    await (await field()).sendKeys(TYPED);
    // The page's console line of the refusal: a toast left up by an earlier visit may already
    // show the same text.
    await eventually(
      () => app.output().slice(logged),
      (text) => /Error updating flow:.*locked/.test(text),
      15000,
      'the refusal',
    );
    await screenshot(app, `canvas-save-refused-${name.toLowerCase()}`);
    await release();
    return flowId;
  }

  test('"Back to Sessions" right after the lock ends: the refused keys are stored and shown again', async () => {
    const flowId = await typeWhileHeld('Leave');
    await click(app, buttonByText('Back to Sessions'));
    await app.driver.wait(
      async () => (await app.driver.executeScript('return location.pathname')) === '/sessions',
      15000,
    );
    assert.equal(await storedText(flowId), TYPED);
    await openSession(app, 'Leave');
    assert.equal(await (await field()).getAttribute('value'), TYPED);
  });

  test('the editor left open: the refused keys are stored a few seconds after the lock ends', async () => {
    const flowId = await typeWhileHeld('Stay');
    await eventually(
      () => storedText(flowId),
      (text) => text === TYPED,
      10000,
      'the typed text stored',
    );
    assert.equal(await app.driver.executeScript('return location.pathname'), '/editor');
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.at(-1) === 'Saved',
      5000,
      'the "Saved" toast',
    );
    await screenshot(app, 'canvas-save-retried');
  });
});
