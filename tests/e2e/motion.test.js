// The home page's endless background as a user leaves it: it stops while the window is
// minimised, and goes on when the window comes back.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startApp } from './lib/app.js';

describe('the home page background', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.waitForPage();
  });
  after(() => app?.stop());

  const state = () =>
    app.driver.executeScript(
      `const line = document.querySelector('.flow-line');
       const logo = document.querySelector('.home-logo');
       return { hidden: document.hidden, line: line && getComputedStyle(line).animationPlayState,
                logo: logo && getComputedStyle(logo).animationPlayState };`,
    );
  const until = async (want) => {
    let last;
    try {
      await app.driver.wait(async () => JSON.stringify((last = await state())) === JSON.stringify(want), 10000);
    } catch {
      assert.deepEqual(last, want);
    }
  };

  test('runs while shown, stops while minimised, runs again when restored', async () => {
    await until({ hidden: false, line: 'running', logo: 'running' });
    await app.driver.manage().window().minimize();
    await until({ hidden: true, line: 'paused', logo: 'paused' });
    await app.driver.manage().window().setRect({ width: 1200, height: 800 });
    await until({ hidden: false, line: 'running', logo: 'running' });
  });
});
