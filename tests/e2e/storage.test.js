// Web storage of the application origin outlives the program, under HOME like the database.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startApp } from './lib/app.js';

test('local storage written in one run is read in the next', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
  try {
    let app = await startApp({ home });
    const first = await app.driver.executeScript(
      'localStorage.setItem(\'settings\', \'{"ollamaAddress":"http://127.0.0.1:11434"}\'); return [location.origin, window.isSecureContext];',
    );
    assert.deepEqual(first, ['app://localhost', true]);
    await app.stop();
    app = await startApp({ home });
    const stored = await app.driver.executeScript("return localStorage.getItem('settings')");
    await app.stop();
    assert.equal(stored, '{"ollamaAddress":"http://127.0.0.1:11434"}');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
