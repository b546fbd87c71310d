// Starts the real program for a test: Xvfb when there is no display, a temporary HOME, the
// WebKitWebDriver that launches the binary with --automation, and a selenium session on the
// main window. The helpers run page calls through the page's own host object.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binary = process.env.COBALT_RELAY_BINARY ?? path.join(repoRoot, 'build', 'cobalt-relay');

let xvfb = null;

/** A display of its own: a new Xvfb, as { display, close() }. */
export async function startDisplay() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  // Xvfb must not keep the test process alive; it goes when the process does.
  child.unref();
  child.stdio[2].destroy();
  child.stdio[3].destroy();
  const close = () => {
    process.off('exit', close);
    child.kill();
  };
  process.on('exit', close);
  return { child, display: `:${number}`, close };
}

// The display for the program: the caller's, else one Xvfb per test process.
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  xvfb ??= await startDisplay();
  return xvfb.display;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, child) {
  const deadline = performance.now() + 15000;
  while (performance.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not answer');
}

/**
 * Starts the program. Options: `env` (added to the program's environment; a variable set to
 * undefined is left out), `display` (another than the test process's), `args` (after
 * --automation), `home` (an existing folder to use as HOME; a new temporary one otherwise),
 * `binary` and `argv` (another program and its whole argument list, for the benchmarks).
 * Returns { driver, home, display, driverPid, invoke, output, waitForOutput, waitForPage, stop }.
 */
export async function startApp(options = {}) {
  const display = options.display ?? (await ensureDisplay());
  const home = options.home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'cobalt-relay-e2e-'));
  const port = await freePort();
  const env = { ...process.env, HOME: home, DISPLAY: display, NO_AT_BRIDGE: '1', ...(options.env ?? {}) };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DATA_HOME;
  delete env.XDG_CACHE_HOME;
  delete env.XDG_DOWNLOAD_DIR;
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));

  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    await waitForDriver(url, child);
    const capabilities = new Capabilities({
      'webkitgtk:browserOptions': {
        binary: options.binary ?? binary,
        args: options.argv ?? ['--automation', ...(options.args ?? [])],
      },
    });
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
  } catch (error) {
    child.kill();
    throw new Error(`${error.message}\n--- program and driver output ---\n${output}`);
  }

  const app = {
    driver,
    home,
    display,
    driverPid: child.pid,
    output: () => output,

    // Waits until the console output holds the text (or matches the RegExp); returns the match.
    async waitForOutput(pattern, timeout = 15000) {
      const deadline = performance.now() + timeout;
      for (;;) {
        const match =
          typeof pattern === 'string' ? (output.includes(pattern) ? [pattern] : null) : output.match(pattern);
        if (match) return match;
        if (performance.now() > deadline) throw new Error(`no output matching ${pattern}; output was:\n${output}`);
        await sleep(50);
      }
    },

    // Waits for a loaded page of the application origin with the host object in it.
    async waitForPage(timeout = 20000) {
      await driver.wait(
        async () =>
          driver.executeScript(
            "return document.readyState === 'complete' && location.origin === 'app://localhost' && !!window.__HOST_INTERNALS__",
          ),
        timeout,
      );
    },

    // One page call through window.__HOST_INTERNALS__.invoke: { ok: true, value } or { ok: false, error }.
    async invoke(cmd, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__HOST_INTERNALS__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error, type: typeof error }));`,
        cmd,
        args,
      );
    },

    async stop() {
      try {
        await driver.quit();
      } catch {
        // the program may be gone already
      }
      const exited = new Promise((resolve) => {
        if (child.exitCode !== null) resolve();
        else child.once('exit', resolve);
      });
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (!options.home) fs.rmSync(home, { recursive: true, force: true });
    },
  };
  await app.waitForPage();
  return app;
}

export const screenshotsDir = path.join(repoRoot, 'tests', 'e2e', 'screenshots');

// A picture of the window as base64 PNG. Without compositing the web view's snapshot waits for
// the next paint, which a still page never makes, so the page repaints a speck of its own until
// the picture is taken.
export async function takePicture(app) {
  await app.driver.executeScript(`
    const speck = document.createElement('div');
    speck.id = '__screenshot_speck';
    speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
    document.body.appendChild(speck);
    let n = 0;
    const tick = () => {
      if (!speck.isConnected) return;
      speck.style.left = (n++ % 2) + 'px';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  try {
    return await app.driver.takeScreenshot();
  } finally {
    await app.driver.executeScript("document.getElementById('__screenshot_speck')?.remove()");
  }
}

// Writes a picture of the window to screenshots/NAME.png.
export async function screenshot(app, name) {
  const picture = await takePicture(app);
  fs.mkdirSync(screenshotsDir, { recursive: true });
  fs.writeFileSync(path.join(screenshotsDir, name.endsWith('.png') ? name : `${name}.png`), picture, 'base64');
}
