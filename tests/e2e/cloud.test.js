// The cloud seam in the real window: the program hands the page the stand-in's addresses, and
// the page reaches the stand-in with its own fetch across origins, preflight and all, as the
// provider libraries do.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { By } from 'selenium-webdriver';

import { screenshot, startApp } from './lib/app.js';
import { openStoredFlow, promptNode } from './lib/chain.js';
import { eventually, nodeLocator, textInNode } from './lib/editor.js';
import { startFakeCloud } from './lib/fake-cloud.js';

describe('cloud addresses from the environment', () => {
  let app;
  let cloud;
  before(async () => {
    cloud = await startFakeCloud();
    app = await startApp({ env: { ...cloud.env, COBALT_GEMINI_BASE_URL: 'file:///etc/passwd' } });
  });
  after(async () => {
    await app?.stop();
    await cloud?.close();
  });

  test('the page gets the web addresses, frozen, and not the others', async () => {
    const seen = await app.driver.executeScript(`
      const config = window.__HOST_PAGE_CONFIG__;
      try { config.cloudBaseUrls.openai = 'http://elsewhere'; } catch (e) {}
      return { urls: config.cloudBaseUrls, frozen: Object.isFrozen(config.cloudBaseUrls) };
    `);
    const { gemini, ...rest } = cloud.baseUrls;
    assert.ok(gemini);
    assert.deepEqual(seen, { urls: rest, frozen: true });
    await app.waitForOutput(/Ignoring COBALT_GEMINI_BASE_URL: not an http or https address/);
  });

  // Each provider's request, sent as its library sends it: JSON with the key in a header.
  const cases = [
    [
      'openai',
      '/chat/completions',
      { authorization: 'Bearer sk-e2e' },
      { model: 'gpt-4o', messages: [{ role: 'user', content: 'AB' }] },
      (a) => a.choices[0].message.content,
    ],
    [
      'anthropic',
      '/messages',
      {
        'x-api-key': 'sk-e2e',
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      { model: 'claude-3-5-haiku-20241022', max_tokens: 10, messages: [{ role: 'user', content: 'AB' }] },
      (a) => a.content[0].text,
    ],
    [
      'perplexity',
      '/chat/completions',
      { authorization: 'Bearer sk-e2e' },
      { model: 'sonar', messages: [{ role: 'user', content: 'AB' }] },
      (a) => a.choices[0].message.content,
    ],
  ];
  for (const [provider, path, headers, body, textOf] of cases) {
    test(`${provider}: the page's fetch reaches the stand-in with its origin`, async () => {
      cloud.reset();
      const answer = await app.driver.executeAsyncScript(
        `const [provider, path, headers, body, done] = arguments;
         fetch(window.__HOST_PAGE_CONFIG__.cloudBaseUrls[provider] + path, {
           method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body),
         }).then((r) => r.json()).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
        provider,
        path,
        headers,
        body,
      );
      assert.equal(answer.ok, true, answer.e);
      assert.equal(
        textOf(answer.v),
        `Hello from the fake ${{ openai: 'OpenAI', anthropic: 'Anthropic', perplexity: 'Perplexity' }[provider]}`,
      );
      const [request] = cloud.requestsOf(provider);
      assert.equal(request.origin, 'app://localhost');
      assert.deepEqual(request.body, body);
      assert.ok(cloud.preflights.length >= 1, 'a preflight was answered');
    });
  }

  test('an error answer reaches the page with its status and body', async () => {
    cloud.reset();
    cloud.answer('openai', { status: 401 });
    const answer = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       fetch(window.__HOST_PAGE_CONFIG__.cloudBaseUrls.openai + '/images/generations', {
         method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer bad' }, body: '{"model":"dall-e-3"}',
       }).then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ error: String(e) }));`,
    );
    assert.equal(answer.status, 401);
    assert.equal(answer.body.error.code, 'invalid_api_key');
  });
});

// Small bounds from the environment stand in for the ten minutes and the thirty seconds.
describe('cloud calls that do not answer in time', () => {
  let app;
  let cloud;
  before(async () => {
    cloud = await startFakeCloud();
    app = await startApp({
      env: { ...cloud.env, COBALT_CLOUD_TIMEOUT_MS: '3000', COBALT_STALLED_BODY_MS: '1000' },
    });
    for (const key of ['openai_api_key', 'gemini_api_key']) {
      assert.equal((await app.invoke('save_setting', { key, value: 'sk-e2e' })).ok, true);
    }
  });
  after(async () => {
    await app?.stop();
    await cloud?.close();
  });

  const inNode = (id, css) => app.driver.findElement(nodeLocator(id)).findElement(By.css(css));
  const textIn = (id, css) => textInNode(app, id, css);

  // Gemini's library goes through the page's own fetch rather than one it is given.
  const cases = [
    ['openai', 'gpt-4o-mini', 'head', 'Error: OpenAI Error: The server did not answer within 3 s'],
    ['openai', 'gpt-4o-mini', 'body', 'Error: OpenAI Error: The response stopped arriving for 1 s'],
    ['gemini', 'gemini-1.5-flash', 'body', 'Error: Gemini Error: The response stopped arriving for 1 s'],
  ];
  for (const [provider, model, stall, shown] of cases) {
    const what = stall === 'head' ? 'never answers' : 'stops sending the body';
    test(`a ${provider} node whose server ${what} shows the failure and can run again`, async () => {
      cloud.reset();
      cloud.answer(provider, { stall });
      await openStoredFlow(app, `${provider} server that ${what}`, [
        promptNode('T', 0, 0, { promptTemplate: 'Prompt T', modelProvider: provider, selectedModel: model }),
      ]);
      await (await inNode('T', '.execute-btn')).click();
      await eventually(
        () => textIn('T', '.node-title'),
        (text) => text === 'Executing...',
        5000,
        'the node runs',
      );
      await eventually(
        () => textIn('T', '.response-text'),
        (text) => text === shown,
        20000,
        'the failure shown',
      );
      assert.equal(await textIn('T', '.node-title'), 'Error');
      for (const button of ['.execute-btn', '.chain-btn']) {
        assert.equal(await (await inNode('T', button)).isEnabled(), true, `${button} enabled again`);
      }
      assert.equal(cloud.requestsOf(provider).length, 1);
      await screenshot(app, `cloud-${provider}-${stall}-stall`);
    });
  }
});
