// Helpers for driving the canvas page as a user does: opening sessions through the Sessions page,
// reading the stored document back and waiting for what the page shows.

import { setTimeout as sleep } from 'node:timers/promises';

import { By, until } from 'selenium-webdriver';

// The benchmarks reach the driver's locators through this module.
export { By, until };
export { screenshot } from './app.js';

// Moves within the page without reloading it, as the header's links do.
export async function goTo(app, route) {
  await app.driver.executeScript(
    "history.pushState({}, '', arguments[0]); window.dispatchEvent(new PopStateEvent('popstate'));",
    route,
  );
}

export const buttonByText = (text) => By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);

export async function click(app, locator, timeout = 10000) {
  const element = await app.driver.wait(until.elementLocated(locator), timeout);
  await app.driver.wait(until.elementIsVisible(element), timeout);
  await element.click();
  return element;
}

// Replaces a field's text by typing `text`, and goes on only once the field holds it: a page
// that moves the focus or the selection as the field opens must not have eaten a key.
export async function typeInto(app, field, text) {
  await app.driver.wait(until.elementIsVisible(field), 5000);
  await field.clear();
  await field.sendKeys(text);
  await eventually(
    () => field.getAttribute('value'),
    (value) => value === text,
    5000,
    `the field to hold ${JSON.stringify(text)}`,
  );
}

// "New Session" on the Sessions page, a name, "Create": the editor opens on the new flow.
export async function openNewSession(app, name) {
  await goTo(app, '/sessions');
  await click(app, buttonByText('New Session'));
  const field = await app.driver.wait(until.elementLocated(By.css('#session-name')), 10000);
  await typeInto(app, field, name);
  await click(app, buttonByText('Create'));
  await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 10000);
  const flows = await app.invoke('get_all_flows_metadata', {});
  return flows.value.find((flow) => flow.name === name).id;
}

// The session's card on the Sessions page, then its "Open".
export async function openSession(app, name) {
  await goTo(app, '/sessions');
  const open = By.xpath(
    `//*[contains(@class,'session-card')][.//*[normalize-space(text())=${JSON.stringify(name)}]]//button[normalize-space(.)='Open']`,
  );
  await click(app, open);
  await app.driver.wait(until.elementLocated(By.css('.vue-flow')), 10000);
}

export async function storedDocument(app, id) {
  const answer = await app.invoke('get_flow', { id });
  if (!answer.ok) throw new Error(`get_flow failed: ${answer.error}`);
  return answer.value ? JSON.parse(answer.value.data) : null;
}

// Polls `read` until `check` holds for its value; answers the value.
export async function eventually(read, check, timeout = 10000, what = 'condition') {
  const deadline = performance.now() + timeout;
  let last;
  for (;;) {
    last = await read();
    if (check(last)) return last;
    if (performance.now() > deadline)
      throw new Error(`${what} not met; last value: ${JSON.stringify(last)?.slice(0, 2000)}`);
    await sleep(100);
  }
}

export async function toastText(app) {
  return app.driver.executeScript(
    "const t = document.querySelector('.toast-container .toast-message'); return t ? t.textContent : null;",
  );
}

// From now on every message the toast shows is kept in window.__toasts, so that a message
// replaced or hidden quickly is still seen.
export async function recordToasts(app) {
  await app.driver.executeScript(`
    window.__toasts = [];
    if (!window.__toastObserver) {
      let last = null;
      window.__toastObserver = new MutationObserver(() => {
        const text = document.querySelector('.toast-container .toast-message')?.textContent ?? null;
        if (text !== null && text !== last) window.__toasts.push(text);
        last = text;
      });
      window.__toastObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    }`);
}

export const toastsSeen = (app) => app.driver.executeScript('return window.__toasts ?? []');

// Presses near the left end of the element and drags the pointer by (dx, dy); the first few
// pixels only start the drag.
export async function dragElementBy(app, element, dx, dy) {
  const rect = await element.getRect();
  const x = Math.round(rect.x + 20);
  const y = Math.round(rect.y + rect.height / 2);
  await app.driver
    .actions({ async: true })
    .move({ x, y })
    .press()
    .move({ x: x + Math.sign(dx) * 5, y: y + Math.sign(dy) * 5, duration: 50 })
    .move({ x: x + dx, y: y + dy, duration: 300 })
    .pause(100)
    .release()
    .perform();
}

export const nodeLocator = (id) => By.css(`.vue-flow__node[data-id="${id}"]`);

// The first element matching `css` inside node `id`, or null while there is none.
export async function findInNode(app, id, css) {
  const found = await app.driver.findElement(nodeLocator(id)).findElements(By.css(css));
  return found.length ? found[0] : null;
}

// That element's text, trimmed; null while there is none. The node may draw the element anew
// between finding and reading it: then it is found again.
export async function textInNode(app, id, css) {
  for (let attempt = 0; ; attempt += 1) {
    const element = await findInNode(app, id, css);
    if (!element) return null;
    try {
      return (await element.getAttribute('textContent')).trim();
    } catch (error) {
      if (error?.name !== 'StaleElementReferenceError' || attempt >= 4) throw error;
    }
  }
}
