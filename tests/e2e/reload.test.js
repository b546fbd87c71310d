// A reload of the page right after a change: what was drawn before it is in the stored document
// afterwards. The reload comes from the page (location.reload()) and from the view (WebDriver's
// refresh), well inside every save delay. A page whose hook still owes a write gets the person's
// word before it is replaced.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { By, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { edge, openStoredFlow, pointOllamaAt, promptNode, sourceNode, waitForStillView } from './lib/chain.js';
import { dragElementBy, eventually, goTo, nodeLocator, screenshot, storedDocument, toastText } from './lib/editor.js';
import { holdWriteLock } from './lib/lock.js';
import { databaseFile } from './lib/native.js';
import { startFakeOllama } from './fake-ollama.js';
import { nativeBox, pressIn, windowsNamedLikeMain } from './lib/native.js';
import { waitFor } from './lib/page.js';

const TYPED = 'Typed just before the reload';

// The old page is marked, since it stays on until its hook has written what it holds.
const reloads = [
  ['location.reload()', (app) => app.driver.executeScript('window.__old = true; location.reload()')],
  [
    'the view reloading',
    async (app) => {
      await app.driver.executeScript('window.__old = true');
      await app.driver.navigate().refresh();
    },
  ],
];

describe('a reload keeps what was just done', () => {
  let app;
  let ollama;

  before(async () => {
    ollama = await startFakeOllama();
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    await pointOllamaAt(app, ollama.address);
  });
  after(async () => {
    await app?.stop();
    await ollama?.close();
  });

  // A script may meet the page as it goes; it is asked again.
  async function newPage(timeout = 20000) {
    await app.driver.wait(
      () => app.driver.executeScript('return !window.__old').catch(() => false),
      timeout,
      'the new page',
    );
    await app.waitForPage();
  }

  async function reloadedDocument(flowId) {
    await newPage();
    const stored = await storedDocument(app, flowId);
    // The Sessions page lists flows stored since only when it is opened again.
    await goTo(app, '/');
    return stored;
  }
  const nodeIn = (doc, id) => doc.find((element) => element.id === id);
  const field = (id) => app.driver.findElement(By.css(`.vue-flow__node[data-id="${id}"] textarea`));

  for (const [how, reload] of reloads) {
    test(`keys typed into a source and a prompt field, then ${how}`, async () => {
      const flowId = await openStoredFlow(app, `Keys ${how}`, [
        sourceNode('s', -700, 0, ''),
        promptNode('p', 0, 0, { modelProvider: '', selectedModel: '' }),
        edge('s', 'p'),
      ]);
      await (await field('s')).sendKeys(TYPED);
      await (await field('p')).sendKeys(TYPED.toUpperCase());
      await reload(app);
      const stored = await reloadedDocument(flowId);
      assert.equal(nodeIn(stored, 's').data.sourceText, TYPED);
      assert.equal(nodeIn(stored, 'p').data.promptTemplate, TYPED.toUpperCase());
    });

    test(`a node dragged, then ${how} within the drag's save delay`, async () => {
      const flowId = await openStoredFlow(app, `Drag ${how}`, [promptNode('p', 0, 0, { modelProvider: '' })]);
      const header = await app.driver.findElement(By.css('.vue-flow__node[data-id="p"] .node-header .node-title'));
      await dragElementBy(app, header, 300, 0);
      await reload(app);
      const stored = await reloadedDocument(flowId);
      const moved = nodeIn(stored, 'p').position.x;
      // Dragged 300 px on the screen at the fitted zoom (1.5 for one node).
      assert.ok(moved > 150, `stored x ${moved}, the node was dragged to the right`);
    });
  }

  test('a hook still owing a write: the reload asks, Keep Page keeps the document, and its other answer reloads', async () => {
    await app.driver.executeScript(`window.__old = true;
      window.__HOST_BEFORE_CLOSE__ = async () => false;
      location.reload();`);
    // The safe answer is the default one, and Escape gives it.
    await pressIn(app, await nativeBox(app), 'Escape');
    await waitFor(async () => (await windowsNamedLikeMain(app)).length === 1, 'the question to go');
    await app.waitForOutput("The page's close hook answered that a write is still owed; asking whether to reload\n");
    assert.equal(await app.driver.executeScript('return window.__old'), true, 'the document was kept');

    await app.driver.executeScript('location.reload()');
    await pressIn(app, await nativeBox(app), 'alt+r');
    await newPage();
  });

  test('a hook that kept its owed write for the next page: the reload goes on with no question', async () => {
    await app.driver.executeScript(`window.__old = true;
      window.__HOST_BEFORE_CLOSE__ = async () => 'kept';
      location.reload();`);
    await newPage(5000);
    assert.equal((await windowsNamedLikeMain(app)).length, 1, 'no question');
  });

  test('a chain answer shown, then a reload before the answer is stored', async () => {
    // A answers at once, B only long after the reload; the page reloads the moment A's answer
    // is drawn.
    ollama.answer((body) =>
      body.prompt.endsWith('Prompt A') ? { text: 'Answer A' } : { text: 'Answer B', delayMs: 20000 },
    );
    const flowId = await openStoredFlow(app, 'Chain then reload', [
      promptNode('A', 0, 0, { promptTemplate: 'Prompt A' }),
      promptNode('B', 900, 0, { promptTemplate: 'Prompt B' }),
      edge('A', 'B'),
    ]);
    await waitForStillView(app);
    await app.driver.executeScript(`
      const node = document.querySelector('.vue-flow__node[data-id="A"]');
      new MutationObserver(() => {
        if (node.querySelector('.response-text')?.textContent.includes('Answer A')) {
          window.__old = true;
          location.reload();
        }
      }).observe(node, { subtree: true, childList: true, characterData: true });`);
    const run = await app.driver.findElement(nodeLocator('A')).findElement(By.css('.chain-btn'));
    await app.driver.wait(until.elementIsEnabled(run), 10000);
    await run.click();
    // The page goes when A's answer is drawn; the new page has no open flow.
    await app.driver.wait(until.stalenessOf(run), 20000);
    const stored = await reloadedDocument(flowId);
    assert.equal(nodeIn(stored, 'A').data.response, 'Answer A');
  });

  test('a key refused while the database is held, then a reload: the new page sends it again and says so', async () => {
    const flowId = await openStoredFlow(app, 'Held then reloaded', [sourceNode('s', 0, 0, '')]);
    // Held past the refusal of the key's save, the close hook's bound and the reload, until the
    // new page has told that the text is not saved yet.
    const { release } = await holdWriteLock(databaseFile(app.home), 60000);
    await (await field('s')).sendKeys(TYPED);
    await app.driver.wait(async () => (await toastText(app)) === 'Save failed: database is locked', 8000);
    await app.driver.executeScript('window.__old = true; location.reload()');
    await app.driver.wait(
      () => app.driver.executeScript('return !window.__old').catch(() => false),
      20000,
      'the new page',
    );
    await app.driver.wait(
      async () =>
        (await toastText(app).catch(() => null)) === 'Changes not saved yet, trying again: database is locked',
      5000,
      'the notice that the text is not saved yet',
    );
    await screenshot(app, 'reload-while-held-not-saved');
    // The reloaded editor shows the document it was handed.
    assert.equal(await (await field('s')).getAttribute('value'), TYPED);
    await release();
    await eventually(
      () => storedDocument(app, flowId),
      (document) => nodeIn(document, 's').data.sourceText === TYPED,
      10000,
      'the text stored from the reloaded page',
    );
    await goTo(app, '/');
  });
});
