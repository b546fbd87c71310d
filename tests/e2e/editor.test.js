// The canvas page as a user meets it: placing nodes, typing, connecting by dragging, deleting,
// moving, reopening, and exporting the answers into the Downloads folder.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Key, until } from 'selenium-webdriver';

import { startApp } from './lib/app.js';
import { png } from './lib/x11.js';
import {
  buttonByText,
  click,
  dragElementBy,
  eventually,
  goTo,
  nodeLocator,
  openNewSession,
  openSession,
  screenshot,
  storedDocument,
  recordToasts,
  toastText,
  toastsSeen,
} from './lib/editor.js';

// A 2×2 RGB PNG: red, green / blue, white.
const PNG_BASE64 = png(2, 2, Buffer.from([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])).toString('base64');

const isNode = (element) => element && 'position' in element && !('source' in element);
const isEdge = (element) => element && 'source' in element && 'target' in element;
const nodesOf = (doc) => (doc ?? []).filter(isNode);
const edgesOf = (doc) => (doc ?? []).filter(isEdge);

// Reads a PNG's size and inflates its pixel data, which fails on a broken file.
function decodePng(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
    }
    if (type === 'IDAT') idat.push(body);
    offset += 12 + length;
  }
  const pixels = zlib.inflateSync(Buffer.concat(idat));
  return { width, height, rawLength: pixels.length };
}

describe('the canvas page', () => {
  let app;
  let flowId;
  let sourceId;
  let promptId;

  const doc = () => storedDocument(app, flowId);
  const doc2 = () => storedDocument(app, 'export-flow');
  const viewport = () =>
    app.driver.executeScript(`
      const m = document.querySelector('.vue-flow__transformationpane').style.transform
        .match(/translate\\(([-\\d.]+)px(?:,\\s*([-\\d.]+)px)?\\)\\s*scale\\(([-\\d.]+)\\)/);
      return { x: Number(m[1]), y: Number(m[2] ?? 0), zoom: Number(m[3]), width: innerWidth, height: innerHeight };`);
  // Counts the save_flow calls the page sends from now on (each is one request of the channel).
  const countSaves = () =>
    app.driver.executeScript(`
      if (!window.__realFetch) {
        window.__realFetch = window.fetch;
        window.fetch = (url, init) => {
          if (String(url).endsWith('/save_flow')) {
            window.__saves = (window.__saves ?? 0) + 1;
            window.__savedAt = performance.now();
          }
          return window.__realFetch(url, init);
        };
      }
      window.__saves = 0;`);
  const saves = () => app.driver.executeScript('return window.__saves ?? 0');
  const sourceArea = () => app.driver.findElement(By.css(`${'.vue-flow__node'}[data-id="${sourceId}"] textarea`));
  const header = (id) => app.driver.findElement(By.css(`.vue-flow__node[data-id="${id}"] .node-header .node-title`));

  const dragBy = (element, dx, dy) => dragElementBy(app, element, dx, dy);

  // Drags from the output handle of one node to the input handle of another.
  async function connect(sourceNode, targetNode) {
    const handle = (id, kind) =>
      app.driver.findElement(By.css(`.vue-flow__node[data-id="${id}"] .vue-flow__handle.${kind}`));
    const from = await handle(sourceNode, 'source');
    const to = await handle(targetNode, 'target');
    // The canvas shows the nodes only once the view has been fitted to them.
    await app.driver.wait(until.elementIsVisible(from), 5000);
    await app.driver.wait(until.elementIsVisible(to), 5000);
    // The view may still be moving to fit: wait until both handles stay put between two reads.
    let last = null;
    await app.driver.wait(async () => {
      const now = JSON.stringify([await from.getRect(), await to.getRect()]);
      const still = now === last;
      last = now;
      return still;
    }, 5000);
    await app.driver
      .actions({ async: true })
      .move({ origin: from })
      .press()
      .move({ origin: from, x: 40, y: 40, duration: 100 })
      .move({ origin: to, duration: 200 })
      .release()
      .perform();
  }

  before(async () => {
    app = await startApp();
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
  });
  after(async () => {
    await app?.stop();
  });

  test('the editor without an open flow goes to the Sessions page', async () => {
    await goTo(app, '/editor');
    await app.driver.wait(async () => (await app.driver.getCurrentUrl()).endsWith('/sessions'), 10000);
  });

  test('a created session opens as an empty canvas', async () => {
    flowId = await openNewSession(app, 'Canvas Session');
    assert.equal((await app.driver.findElements(By.css('.vue-flow__node'))).length, 0);
    assert.deepEqual(await doc(), []);
  });

  test('"Add Source" and "Add Node" place nodes at the centre of the view', async () => {
    const view = await viewport();
    const centre = {
      x: Math.round(-view.x / view.zoom + view.width / view.zoom / 2),
      y: Math.round(-view.y / view.zoom + view.height / view.zoom / 2),
    };
    await click(app, buttonByText('Add Source'));
    await sleep(20);
    await click(app, buttonByText('Add Node'));
    const stored = await eventually(doc, (d) => nodesOf(d).length === 2, 10000, 'two stored nodes');
    const [source, prompt] = nodesOf(stored);
    sourceId = source.id;
    promptId = prompt.id;
    assert.match(sourceId, /^node-\d+$/);
    assert.notEqual(sourceId, promptId);
    assert.deepEqual([source.type, prompt.type], ['source', 'prompt']);
    assert.deepEqual(source.position, centre);
    assert.deepEqual(prompt.position, centre);
    assert.deepEqual(source.data, {
      sourceText: '',
      response: '',
      searchQuery: '',
      searchResults: [],
      numSources: 3,
      lastUpdated: source.data.lastUpdated,
    });
    assert.equal(prompt.data.label, 'AI Prompt');
    // The canvas shows a node once it has measured it.
    for (const id of [sourceId, promptId]) {
      await app.driver.wait(
        until.elementIsVisible(await app.driver.wait(until.elementLocated(nodeLocator(id)), 5000)),
        5000,
      );
    }
  });

  test('a node dragged by its header is stored 2 s after the drop, once', async () => {
    await countSaves();
    const before = nodesOf(await doc()).find((n) => n.id === promptId).position;
    // The drop's time as the page saw it: the driver may hand back control long after it.
    await app.driver.executeScript(
      "window.addEventListener('mouseup', () => (window.__droppedAt = performance.now()), { capture: true, once: true })",
    );
    await dragBy(await header(promptId), -600, -400);
    const sinceDrop = () => app.driver.executeScript('return performance.now() - window.__droppedAt');
    await eventually(sinceDrop, (ms) => ms >= 1200, 5000, 'a while after the drop');
    const early = nodesOf(await doc()).find((n) => n.id === promptId).position;
    // Only a read that ended within the 2 s says what was stored before them.
    if ((await sinceDrop()) < 2000) assert.deepEqual(early, before, 'not stored before 2 s');
    const stored = await eventually(
      doc,
      (d) => nodesOf(d).find((n) => n.id === promptId).position.y !== before.y,
      6000,
      'moved node stored',
    );
    assert.ok((await sinceDrop()) >= 1900);
    const moved = nodesOf(stored).find((n) => n.id === promptId).position;
    // The first few pixels only start the drag.
    assert.ok(Math.abs(moved.y - before.y + 400) <= 8, `moved by ${moved.y - before.y}`);
    assert.ok(Math.abs(moved.x - before.x + 600) <= 8, `moved by ${moved.x - before.x}`);
    assert.ok(Number.isInteger(moved.x) && Number.isInteger(moved.y));
    assert.equal(await saves(), 1);
  });

  test('typing a word into the source saves it once, soon after the last key, with "Saved"', async () => {
    await countSaves();
    // A toast still up from before would hide this one from the record.
    await eventually(
      () => toastText(app),
      (t) => t === null,
      5000,
      'earlier toast gone',
    );
    await recordToasts(app);
    const area = await sourceArea();
    await area.click();
    // The last key's time as the page saw it, set against the save's: the driver and the
    // database reads may take long on a loaded machine.
    await app.driver.executeScript(
      "arguments[0].addEventListener('keyup', () => (window.__lastKeyAt = performance.now()))",
      area,
    );
    for (const key of 'hello') await area.sendKeys(key);
    await eventually(
      () => area.getAttribute('value'),
      (v) => v === 'hello',
      5000,
      'typed text',
    );
    await eventually(doc, (d) => nodesOf(d).find((n) => n.id === sourceId).data.sourceText === 'hello', 5000, 'text');
    const afterKey = await app.driver.executeScript('return window.__savedAt - window.__lastKeyAt');
    assert.ok(afterKey > 0 && afterKey < 1500, `sent ${afterKey} ms after the last key`);
    await sleep(500);
    assert.equal(await saves(), 1);
    const seen = await eventually(
      () => toastsSeen(app),
      (t) => t.includes('Saved'),
      5000,
      'the "Saved" toast',
    );
    assert.deepEqual(seen, ['Saved']);
    const source = nodesOf(await doc()).find((n) => n.id === sourceId);
    assert.equal(source.data.response, '', 'no outgoing edge yet');
  });

  test('Backspace inside the text area deletes characters, not the node', async () => {
    const area = await sourceArea();
    await area.sendKeys(Key.BACK_SPACE);
    await eventually(doc, (d) => nodesOf(d).find((n) => n.id === sourceId)?.data.sourceText === 'hell', 5000, 'Hell');
    await area.sendKeys('o');
    assert.equal((await app.driver.findElements(nodeLocator(sourceId))).length, 1);
    await eventually(doc, (d) => nodesOf(d).find((n) => n.id === sourceId)?.data.sourceText === 'hello', 5000, 'Hello');
  });

  test('dragging from the source handle to the node connects them', async () => {
    await connect(sourceId, promptId);
    const stored = await eventually(doc, (d) => edgesOf(d).length === 1, 5000, 'stored edge');
    const [edge] = edgesOf(stored);
    assert.equal(edge.id, `edge-${sourceId}-${promptId}`);
    assert.deepEqual([edge.source, edge.target, edge.type, edge.animated], [sourceId, promptId, 'default', true]);
    assert.deepEqual(edge.data, {});
    const source = await eventually(
      async () => nodesOf(await doc()).find((n) => n.id === sourceId),
      (n) => n.data.response === 'hello',
      5000,
      'source response',
    );
    assert.equal(source.data.sourceText, 'hello');
  });

  test('the canvas with nodes and an edge, as the user sees it', async () => {
    await screenshot(app, 'editor-connected');
  });

  test('clicking the edge removes it', async () => {
    await countSaves();
    // A "Saved" still shown from connecting would hide the next one from the record.
    await eventually(
      () => toastText(app),
      (t) => t === null,
      5000,
      'earlier toast gone',
    );
    // Every toast is kept: an earlier toast's timer may hide this one within a moment.
    await recordToasts(app);
    const path = await app.driver.findElement(By.css('.vue-flow__edge.flow-edge .vue-flow__edge-interaction'));
    await app.driver.executeScript(
      `const path = arguments[0]; const box = path.getBoundingClientRect();
       const point = path.getPointAtLength(path.getTotalLength() / 2);
       const matrix = path.getScreenCTM();
       path.dispatchEvent(new MouseEvent('click', { bubbles: true,
         clientX: point.x * matrix.a + matrix.e, clientY: point.y * matrix.d + matrix.f }));`,
      path,
    );
    await eventually(doc, (d) => edgesOf(d).length === 0, 5000, 'edge removed');
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('Saved'),
      3000,
      'Saved toast',
    );
    assert.equal((await app.driver.findElements(By.css('.vue-flow__edge'))).length, 0);
    const source = nodesOf(await doc()).find((n) => n.id === sourceId);
    assert.equal(source.data.response, '', 'no outgoing edge left');
  });

  test('Backspace with the focus on a node deletes nothing', async () => {
    await (await header(promptId)).click();
    await app.driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await sleep(300);
    assert.equal((await app.driver.findElements(nodeLocator(promptId))).length, 1);
    assert.equal(nodesOf(await doc()).length, 2);
  });

  test('a node dragged just before leaving the page is still stored', async () => {
    const before = nodesOf(await doc()).find((n) => n.id === sourceId).position;
    await dragBy(await header(sourceId), -300, 0);
    await click(app, buttonByText('Back to Sessions'));
    const stored = await eventually(
      doc,
      (d) => nodesOf(d).find((n) => n.id === sourceId).position.x !== before.x,
      1500,
      'position written on leaving',
    );
    assert.ok(Math.abs(nodesOf(stored).find((n) => n.id === sourceId).position.x - before.x + 300) <= 8);
  });

  test('reopening the session shows the same graph', async () => {
    const stored = await doc();
    await openSession(app, 'Canvas Session');
    await app.driver.wait(until.elementLocated(nodeLocator(sourceId)), 10000);
    const shown = await app.driver.executeScript(
      "return [...document.querySelectorAll('.vue-flow__node')].map((n) => n.dataset.id)",
    );
    assert.deepEqual(
      shown.sort(),
      nodesOf(stored)
        .map((n) => n.id)
        .sort(),
    );
    assert.equal(await (await sourceArea()).getAttribute('value'), 'hello');
  });

  test('nodes selected with a box are removed with Backspace, each removal saved', async () => {
    // Connect again so that the removal takes an edge with it.
    await connect(sourceId, promptId);
    await eventually(doc, (d) => edgesOf(d).length === 1, 5000, 'edge again');
    await countSaves();
    await recordToasts(app);
    // The focus leaves the nodes first: keys pressed inside a node never reach the canvas.
    await app.driver.executeScript('document.activeElement?.blur()');
    const pane = await app.driver.findElement(By.css('.vue-flow__pane'));
    const rect = await pane.getRect();
    // Shift held and a drag across the whole pane draw the selection box around every node; the
    // key is pressed in an action of its own so that it stays down during the drag.
    await app.driver.actions({ async: true }).keyDown(Key.SHIFT).perform();
    await app.driver
      .actions({ async: true })
      .move({ x: Math.round(rect.x + 5), y: Math.round(rect.y + 5) })
      .press()
      .move({ x: Math.round(rect.x + 40), y: Math.round(rect.y + 40), duration: 50 })
      .move({ x: Math.round(rect.x + rect.width - 5), y: Math.round(rect.y + rect.height - 5), duration: 300 })
      .release()
      .perform();
    await app.driver.actions({ async: true }).keyUp(Key.SHIFT).perform();
    const selected = await app.driver.findElements(By.css('.vue-flow__node.selected'));
    assert.equal(selected.length, 2);
    await app.driver.executeScript('document.activeElement?.blur()');
    // A "Saved" still shown from connecting would hide the next one from the record.
    await eventually(
      () => toastText(app),
      (t) => t === null,
      3000,
      'earlier toast gone',
    );
    await app.driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await eventually(doc, (d) => d.length === 0, 5000, 'all removed');
    // The edge, then each node: one save apiece, though saves that wait behind one in flight
    // go as one.
    const sent = await saves();
    assert.ok(sent >= 2 && sent <= 3, `saves sent: ${sent}`);
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('Saved'),
      3000,
      'Saved toast',
    );
  });

  test('"Save Outputs..." without answers tells the user so', async () => {
    await recordToasts(app);
    await click(app, buttonByText('Save Outputs...'));
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes('No content to save. Please generate responses first.'),
      3000,
      'error toast',
    );
  });

  test('"Save Outputs..." writes conversation.md and the image into Downloads', async () => {
    const stored = [
      {
        id: 'node-1',
        type: 'prompt',
        position: { x: 0, y: 0 },
        data: { label: 'Summary', response: 'The summary.\nTwo lines.' },
      },
      {
        id: 'node-2',
        type: 'prompt',
        position: { x: 900, y: 0 },
        data: { label: 'Plan: A/B', isImage: true, response: `Generated Image:\ndata:image/png;base64,${PNG_BASE64}` },
      },
      { id: 'node-3', type: 'source', position: { x: -600, y: 0 }, data: { sourceText: 'Source words' } },
      { id: 'edge-node-3-node-1', source: 'node-3', target: 'node-1', type: 'default', animated: true, data: {} },
      { id: 'edge-node-1-node-2', source: 'node-1', target: 'node-2', type: 'default', animated: true, data: {} },
    ];
    const saved = await app.invoke('save_flow', {
      id: 'export-flow',
      name: 'Export Session',
      data: JSON.stringify(stored),
    });
    assert.equal(saved.ok, true);
    await openSession(app, 'Export Session');
    await app.driver.wait(until.elementLocated(nodeLocator('node-2')), 10000);
    // A home as users have it, with its Downloads folder.
    const downloads = path.join(app.home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const before = fs.readdirSync(downloads);
    await recordToasts(app);
    await click(app, buttonByText('Save Outputs...'));
    const folder = await eventually(
      () => (fs.existsSync(downloads) ? fs.readdirSync(downloads).filter((f) => !before.includes(f)) : []),
      (list) => list.length === 1 && fs.existsSync(path.join(downloads, list[0], 'conversation.md')),
      10000,
      'export folder',
    );
    assert.match(folder[0], /^vesper_outputs_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    const out = path.join(downloads, folder[0]);
    const text = fs.readFileSync(path.join(out, 'conversation.md'), 'utf8');
    const exportedOn = text.match(/^Exported on: (.*)$/m)[1];
    assert.equal(
      text,
      '# Vesper Export - Consolidated Output\n\n' +
        `Exported on: ${exportedOn}\n\n` +
        '\n\n## node-3\n\nSource words\n\n---\n\n' +
        '\n\n## Summary\n\nThe summary.\nTwo lines.\n\n---\n\n' +
        '\n\n## Plan: A/B\n\n![Plan: A/B](images/image_1_Plan_ A_B.png)\n\n*Generated image response*\n\n',
    );
    assert.deepEqual(fs.readdirSync(path.join(out, 'images')), ['image_1_Plan_ A_B.png']);
    const image = decodePng(fs.readFileSync(path.join(out, 'images', 'image_1_Plan_ A_B.png')));
    assert.deepEqual([image.width, image.height, image.rawLength], [2, 2, 2 * (1 + 2 * 3)]);
    await eventually(
      () => toastsSeen(app),
      (seen) => seen.includes(`Files saved to ${folder[0]} in your Downloads folder`),
      3000,
      'success toast',
    );
  });

  test('the library overlay lists saved prompts and places one as a node', async () => {
    const config = { temperature: 1.3, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 };
    for (const [name, prompt] of [
      ['Outline', 'Write an outline of the text.'],
      ['Critique', 'List the weak points of the argument.'],
    ]) {
      const saved = await app.invoke('save_prompt', {
        name,
        prompt,
        modelProvider: 'ollama',
        model: 'llama2:latest',
        modelConfig: JSON.stringify(config),
      });
      assert.equal(saved.ok, true);
    }
    const before = nodesOf(await doc2());
    await click(app, buttonByText('Prompt Library'));
    await app.driver.wait(until.elementLocated(By.xpath("//h3[normalize-space(.)='Critique']")), 5000);
    await sleep(400);
    await screenshot(app, 'editor-library');
    await recordToasts(app);
    const item = await app.driver.findElement(
      By.xpath(
        "//*[contains(@class,'prompt-item')][.//h3[normalize-space(.)='Outline']]//button[normalize-space(.)='Add to Flow']",
      ),
    );
    await item.click();
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.canvas-overlay'))).length === 0, 5000);
    const stored = await eventually(doc2, (d) => nodesOf(d).length === before.length + 1, 5000, 'library node stored');
    const placed = nodesOf(stored).find((n) => !before.some((b) => b.id === n.id));
    assert.equal(placed.type, 'prompt');
    assert.deepEqual(
      [placed.data.label, placed.data.promptTemplate, placed.data.modelProvider, placed.data.selectedModel],
      ['Outline', 'Write an outline of the text.', 'ollama', 'llama2:latest'],
    );
    assert.deepEqual(placed.data.modelConfig, config);
    assert.ok((await toastsSeen(app)).includes('Saved'));
    await app.driver.wait(until.elementLocated(nodeLocator(placed.id)), 5000);

    await click(app, buttonByText('Prompt Library'));
    await app.driver.wait(until.elementLocated(By.css('.canvas-overlay .overlay-box')), 5000);
    const overlay = await app.driver.findElement(By.css('.canvas-overlay'));
    await app.driver.actions().move({ origin: overlay, x: -680, y: -430 }).click().perform();
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.canvas-overlay'))).length === 0, 5000);
  });

  test('the verification notice opens over the canvas and a click beside it closes it', async () => {
    await app.driver.executeScript('window.showOpenAIVerificationError()');
    await app.driver.wait(until.elementLocated(By.css('.canvas-overlay .overlay-box')), 5000);
    await sleep(400);
    await screenshot(app, 'editor-verification');
    const overlay = await app.driver.findElement(By.css('.canvas-overlay'));
    await app.driver.actions().move({ origin: overlay, x: -680, y: -430 }).click().perform();
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.canvas-overlay'))).length === 0, 5000);
  });

  const leaveEditor = async () => {
    await click(app, buttonByText('Back to Sessions'));
    await app.driver.wait(async () => (await app.driver.getCurrentUrl()).endsWith('/sessions'), 10000);
  };
  // The history's own Back, as the web view's menu or a mouse's back button gives it.
  const historyBack = () => app.driver.executeScript('history.back()');

  test('typed, "Back to Sessions", then history back: the stored text is shown and the next key keeps it', async () => {
    const TYPED = 'Stored before leaving';
    await openNewSession(app, 'Back and forth');
    await click(app, buttonByText('Add Source'));
    const field = () => app.driver.findElement(By.css('.vue-flow__node-source textarea'));
    await (
      await app.driver.wait(until.elementLocated(By.css('.vue-flow__node-source textarea')), 5000)
    ).sendKeys(TYPED);
    await app.driver.wait(async () => (await toastText(app)) === 'Saved', 5000);
    await leaveEditor();
    await historyBack();
    await app.driver.wait(until.elementLocated(By.css('.vue-flow__node-source textarea')), 10000);
    assert.equal(await (await field()).getAttribute('value'), TYPED);
    await (await field()).sendKeys('!');
    const flows = await app.invoke('get_all_flows_metadata', {});
    const id = flows.value.find((flow) => flow.name === 'Back and forth').id;
    await eventually(
      () => storedDocument(app, id),
      (document) => document.length === 1 && document[0].data.sourceText === TYPED + '!',
      5000,
      'the text and the new key stored',
    );
  });

  test('a flow deleted after leaving it: history back goes to the Sessions page and stores nothing', async () => {
    await openNewSession(app, 'Deleted while away');
    const flows = await app.invoke('get_all_flows_metadata', {});
    const id = flows.value.find((flow) => flow.name === 'Deleted while away').id;
    await leaveEditor();
    assert.equal((await app.invoke('delete_flow', { id })).ok, true);
    await historyBack();
    await eventually(
      () => app.driver.getCurrentUrl(),
      (url) => url.endsWith('/sessions'),
      10000,
      'the Sessions page',
    );
    await app.driver.wait(until.elementLocated(buttonByText('New Session')), 10000);
    assert.equal((await app.driver.findElements(By.css('.vue-flow'))).length, 0);
    assert.equal(await storedDocument(app, id), null);
  });
});
