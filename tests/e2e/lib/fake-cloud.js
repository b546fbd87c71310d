// A loopback stand-in for the four cloud model APIs the page calls straight from the web view:
// OpenAI (chat completions, image generations), Anthropic (messages), Google Gemini
// (generateContent) and Perplexity (chat completions with citations). Bodies are shaped as the
// real services answer, errors included, and every cross-origin preflight is answered, since
// the page reaches these with its own fetch.
//
//   const cloud = await startFakeCloud();
//   start the program with { env: cloud.env }          // the four COBALT_*_BASE_URL variables
//   cloud.answer('openai', { text: 'Hi' });              // every later OpenAI request gets this
//   cloud.answer('openai', { status: 400 }, { image });  // first request fails, the rest answer
//   cloud.requestsOf('anthropic')[0].body.messages       // what went over the wire
//   await cloud.close();
//
// An answer is an object with any of:
//   text       the answer's text (a default text per provider otherwise)
//   image      base64 image data: for OpenAI image requests (TINY_PNG_BASE64 otherwise); Gemini
//              answers with an inline image part after its text only when this is given
//   mimeType   Gemini: the image part's MIME type ("image/png" otherwise)
//   citations  Perplexity: the list of cited addresses
//   status     an HTTP error status; `message` then gives the error text (a realistic one
//              otherwise) and the body takes the provider's own error form
//   verification  OpenAI image requests only: refuse as for an organization that is not verified
//   delayMs    wait this long before answering (a slow model)
//   stall      'head': take the request and never answer; 'body': send the head and the first
//              half of the body, then nothing more (the connection stays open either way, until
//              the page drops it or the stand-in is reset or closed)
// A list given to `answer` is used one entry per request; its last entry stays for the rest.
// Image requests to OpenAI get a PNG unless the answer is an error or a refusal.
import http from 'node:http';

export const PROVIDERS = ['openai', 'anthropic', 'gemini', 'perplexity'];

// A 1 x 1 PNG, small enough to assert on whole.
export const TINY_PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

export const VERIFICATION_REFUSAL =
  'Your organization must be verified to use the model `gpt-image-1`. Please go to: ' +
  'https://platform.openai.com/settings/organization/general and click on Verify Organization. ' +
  'If you just verified, it can take up to 15 minutes for access to propagate.';

const DEFAULT_TEXT = {
  openai: 'Hello from the fake OpenAI',
  anthropic: 'Hello from the fake Anthropic',
  gemini: 'Hello from the fake Gemini',
  perplexity: 'Hello from the fake Perplexity',
};

const ERROR_TEXT = {
  openai: 'Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys.',
  anthropic: 'invalid x-api-key',
  gemini: 'API key not valid. Please pass a valid API key.',
  perplexity: 'Invalid API key provided.',
};

// The public base addresses end in /v1 for OpenAI and Anthropic and are the host root for the
// other two; the stand-in keeps that shape under one path prefix per provider.
const BASE_PATH = {
  openai: '/openai/v1',
  anthropic: '/anthropic/v1',
  gemini: '/gemini',
  perplexity: '/perplexity',
};

const ENV_NAME = {
  openai: 'COBALT_OPENAI_BASE_URL',
  anthropic: 'COBALT_ANTHROPIC_BASE_URL',
  gemini: 'COBALT_GEMINI_BASE_URL',
  perplexity: 'COBALT_PERPLEXITY_BASE_URL',
};

const now = () => Math.floor(Date.now() / 1000);
const words = (text) =>
  String(text ?? '')
    .split(/\s+/)
    .filter(Boolean).length;

function promptText(provider, body) {
  if (provider === 'gemini') {
    return (body?.contents ?? [])
      .flatMap((c) => c.parts ?? [])
      .map((p) => p.text ?? '')
      .join('');
  }
  return (body?.messages ?? [])
    .map((m) => (typeof m.content === 'string' ? m.content : (m.content ?? []).map((p) => p.text ?? '').join('')))
    .join('');
}

function errorReply(provider, status, message) {
  switch (provider) {
    case 'openai':
      return {
        error: {
          message,
          type: status === 429 ? 'insufficient_quota' : 'invalid_request_error',
          param: null,
          code: status === 401 ? 'invalid_api_key' : null,
        },
      };
    case 'anthropic': {
      const type =
        {
          400: 'invalid_request_error',
          401: 'authentication_error',
          403: 'permission_error',
          404: 'not_found_error',
          429: 'rate_limit_error',
          529: 'overloaded_error',
        }[status] ?? 'api_error';
      return { type: 'error', error: { type, message } };
    }
    case 'gemini': {
      const state =
        { 400: 'INVALID_ARGUMENT', 403: 'PERMISSION_DENIED', 404: 'NOT_FOUND', 429: 'RESOURCE_EXHAUSTED' }[status] ??
        'INTERNAL';
      return { error: { code: status, message, status: state } };
    }
    default:
      return {
        error: { code: status, message, type: status === 401 ? 'invalid_api_key' : 'invalid_request' },
      };
  }
}

function successReply(provider, kind, answer, body) {
  const text = answer.text ?? DEFAULT_TEXT[provider];
  const promptTokens = words(promptText(provider, body));
  const completionTokens = words(text);
  switch (kind) {
    case 'openai-image':
      return {
        created: now(),
        data: [{ b64_json: answer.image ?? TINY_PNG_BASE64, revised_prompt: body?.prompt ?? '' }],
      };
    case 'openai-chat':
      return {
        id: 'chatcmpl-fake0001',
        object: 'chat.completion',
        created: now(),
        model: body?.model,
        choices: [
          {
            index: 0,
            message: { role: 'assistant', content: text, refusal: null },
            logprobs: null,
            finish_reason: 'stop',
          },
        ],
        usage: {
          prompt_tokens: promptTokens,
          completion_tokens: completionTokens,
          total_tokens: promptTokens + completionTokens,
        },
        system_fingerprint: 'fp_fake',
      };
    case 'anthropic':
      return {
        id: 'msg_fake0001',
        type: 'message',
        role: 'assistant',
        model: body?.model,
        content: [{ type: 'text', text }],
        stop_reason: 'end_turn',
        stop_sequence: null,
        usage: { input_tokens: promptTokens, output_tokens: completionTokens },
      };
    case 'gemini': {
      const parts =
        answer.image !== undefined
          ? [{ text }, { inlineData: { mimeType: answer.mimeType ?? 'image/png', data: answer.image } }]
          : [{ text }];
      return {
        candidates: [{ content: { parts, role: 'model' }, finishReason: 'STOP', index: 0 }],
        usageMetadata: {
          promptTokenCount: promptTokens,
          candidatesTokenCount: completionTokens,
          totalTokenCount: promptTokens + completionTokens,
        },
        modelVersion: answer.modelVersion ?? 'gemini-fake',
      };
    }
    default:
      return {
        id: 'pplx-fake0001',
        model: body?.model,
        created: now(),
        usage: {
          prompt_tokens: promptTokens,
          completion_tokens: completionTokens,
          total_tokens: promptTokens + completionTokens,
        },
        citations: answer.citations ?? [],
        object: 'chat.completion',
        choices: [
          {
            index: 0,
            finish_reason: 'stop',
            message: { role: 'assistant', content: text },
            delta: { role: 'assistant', content: '' },
          },
        ],
      };
  }
}

// Which provider and endpoint a path names, or null.
function route(path) {
  for (const provider of PROVIDERS) {
    const base = BASE_PATH[provider];
    if (!path.startsWith(base + '/')) continue;
    const rest = path.slice(base.length);
    if (provider === 'openai' && rest === '/chat/completions') return { provider, kind: 'openai-chat' };
    if (provider === 'openai' && rest === '/images/generations') return { provider, kind: 'openai-image' };
    if (provider === 'anthropic' && rest === '/messages') return { provider, kind: 'anthropic' };
    if (provider === 'gemini' && /^\/v1(beta)?\/models\/[^/:]+:generateContent$/.test(rest))
      return { provider, kind: 'gemini' };
    if (provider === 'perplexity' && rest === '/chat/completions') return { provider, kind: 'perplexity' };
  }
  return null;
}

/**
 * Starts the stand-in on a free loopback port. Returns
 * { address, baseUrls, env, requests, preflights, requestsOf, answer, reset, close }:
 * `requests` lists { provider, kind, method, path, headers, body, origin } of every answered
 * request (kind: openai-chat, openai-image, anthropic, gemini or perplexity)
 * with headers lower-cased and the body parsed as JSON when it is; `preflights` the OPTIONS
 * requests; `reset` ends the replies a stall holds, forgets both and sets every provider back to
 * its default answer.
 */
export async function startFakeCloud() {
  const requests = [];
  const preflights = [];
  const answers = Object.fromEntries(PROVIDERS.map((p) => [p, [{}]]));
  // Replies left hanging by a stall, ended on reset and close.
  const held = new Set();
  const hold = (res) => {
    held.add(res);
    res.on('close', () => held.delete(res));
  };
  const dropHeld = () => {
    for (const res of held) res.destroy();
    held.clear();
  };

  const nextAnswer = (provider) => {
    const list = answers[provider];
    return list.length > 1 ? list.shift() : list[0];
  };

  const server = http.createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
      'Access-Control-Max-Age': '600',
      Vary: 'Origin',
    };
    if (req.method === 'OPTIONS') {
      preflights.push({ path: req.url, headers: req.headers });
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', async () => {
      const path = req.url.split('?')[0];
      let body = raw;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        // kept as text
      }
      const reply = (status, value) => {
        res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      const target = route(path);
      if (!target || req.method !== 'POST') {
        return reply(404, { error: { code: 404, message: `No route for ${req.method} ${path}` } });
      }
      const { provider, kind } = target;
      requests.push({
        provider,
        kind,
        method: req.method,
        path,
        headers: req.headers,
        body,
        origin: req.headers.origin,
      });
      const answer = nextAnswer(provider);
      if (answer.delayMs) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
      if (answer.stall === 'head') return hold(res);
      if (answer.stall === 'body') {
        const text = JSON.stringify(successReply(provider, kind, answer, body));
        res.writeHead(200, {
          ...cors,
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(text),
        });
        res.write(text.slice(0, Math.floor(text.length / 2)));
        return hold(res);
      }
      if (answer.verification && kind === 'openai-image') {
        return reply(403, errorReply('openai', 403, VERIFICATION_REFUSAL));
      }
      if (answer.status) {
        return reply(answer.status, errorReply(provider, answer.status, answer.message ?? ERROR_TEXT[provider]));
      }
      return reply(200, successReply(provider, kind, answer, body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = `http://127.0.0.1:${server.address().port}`;
  const baseUrls = Object.fromEntries(PROVIDERS.map((p) => [p, address + BASE_PATH[p]]));

  return {
    address,
    baseUrls,
    env: Object.fromEntries(PROVIDERS.map((p) => [ENV_NAME[p], baseUrls[p]])),
    requests,
    preflights,
    requestsOf: (provider) => requests.filter((r) => r.provider === provider),
    answer(provider, ...list) {
      if (!PROVIDERS.includes(provider)) throw new Error(`unknown provider ${provider}`);
      answers[provider] = list.length ? list : [{}];
    },
    // Ends the replies a stall holds, forgets the recorded requests and sets every provider back
    // to its default answer.
    reset() {
      dropHeld();
      requests.length = 0;
      preflights.length = 0;
      for (const p of PROVIDERS) answers[p] = [{}];
    },
    close: () =>
      new Promise((resolve) => {
        dropHeld();
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}
