// A fake OpenAI-compatible chat-completion provider for tests: loopback http only, Node's standard
// library only. The app's core calls it through `call_llm_api` / `test_provider_connection`.
//
// It answers POST to any path that ends in "/chat/completions" with
//   {id, object: "chat.completion", model, choices: [{index: 0, message: {role: "assistant",
//    content}, finish_reason: "stop"}], usage: {prompt_tokens, completion_tokens, total_tokens}}
// where `content` is what `reply(request)` gives (by default "已处理：" and the last user
// message) and the token counts are the lengths of the system+user texts and of the answer.
// Every other path answers 404. When an API key is set, a request must carry it as the core sends
// it ("Authorization: Bearer <key>", or "api-key: <key>" for the provider "mimo"), else 401 with an
// OpenAI-style error body.
//
// In a test:
//   import { startChatProvider } from '<repo>/e2e/fakes/chatProvider.mjs';
//   const provider = await startChatProvider({ apiKey: 'sk-test' });  // options below
//   provider.baseUrl              http://127.0.0.1:<port>/v1 (a provider's base URL)
//   provider.requests             every request received: {method, path, headers (lower-case
//                                 names), body (parsed JSON or null), text (raw body)}
//   await provider.waitForRequest((r) => ..., ms)   the first recorded request that matches
//   provider.reply = (r) => ...   the answer for a request: a text (the message content), or
//                                 {status, body} for a whole answer of its own (body: object or
//                                 text), or {hang: true} to never answer
//   provider.apiKey = 'k' | null  the key required from now on (null: none)
//   await provider.stop()         closes the port; hung requests are dropped
// Options: {apiKey = null, host = '127.0.0.1', port = 0, reply, model = 'fake-model'}.
//
// Standalone (for trying the app by hand):
//   node e2e/fakes/chatProvider.mjs [--port 8788] [--api-key KEY]
//   then choose the custom provider in the app with the printed base URL.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';

/** The last user message of a chat request, or "". */
export function lastUserMessage(body) {
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const users = messages.filter((m) => m && m.role === 'user');
  return users.length ? String(users[users.length - 1].content ?? '') : '';
}

/** The system message of a chat request, or "". */
export function systemMessage(body) {
  const messages = body && Array.isArray(body.messages) ? body.messages : [];
  const system = messages.find((m) => m && m.role === 'system');
  return system ? String(system.content ?? '') : '';
}

const defaultReply = (request) => `已处理：${lastUserMessage(request.body)}`;

function carriesKey(headers, key) {
  return headers.authorization === `Bearer ${key}` || headers['api-key'] === key;
}

function sendJson(res, status, value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': typeof value === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

export async function startChatProvider({ apiKey = null, host = '127.0.0.1', port = 0, reply = defaultReply, model = 'fake-model' } = {}) {
  const requests = [];
  const waiters = new Set();
  const hung = new Set();

  const provider = {
    requests,
    reply,
    apiKey,
    baseUrl: '',
    waitForRequest(match, timeoutMs = 10000) {
      const found = requests.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const waiter = { match, resolve };
        waiters.add(waiter);
        setTimeout(() => {
          if (waiters.delete(waiter)) reject(new Error(`the fake chat provider saw no matching request in ${timeoutMs} ms`));
        }, timeoutMs).unref();
      });
    },
    stop() {
      for (const res of hung) res.destroy();
      hung.clear();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {
        /* recorded as null */
      }
      const path = new URL(req.url, 'http://fake').pathname;
      const request = { method: req.method, path, headers: { ...req.headers }, body, text };
      requests.push(request);
      for (const w of [...waiters]) {
        if (w.match(request)) {
          waiters.delete(w);
          w.resolve(request);
        }
      }

      if (req.method !== 'POST' || !path.endsWith('/chat/completions')) {
        sendJson(res, 404, { error: { message: `no route for ${req.method} ${path}`, type: 'invalid_request_error' } });
        return;
      }
      if (provider.apiKey !== null && !carriesKey(request.headers, provider.apiKey)) {
        sendJson(res, 401, { error: { message: 'Incorrect API key provided', type: 'invalid_request_error', code: 'invalid_api_key' } });
        return;
      }
      let answer;
      try {
        answer = await provider.reply(request);
      } catch (err) {
        sendJson(res, 500, { error: { message: String(err && err.message ? err.message : err), type: 'server_error' } });
        return;
      }
      if (answer && typeof answer === 'object' && answer.hang) {
        hung.add(res);
        return;
      }
      if (answer && typeof answer === 'object') {
        sendJson(res, answer.status ?? 200, answer.body ?? '');
        return;
      }
      const content = String(answer ?? '');
      const promptTokens = systemMessage(body).length + lastUserMessage(body).length;
      sendJson(res, 200, {
        id: `chatcmpl-${randomUUID()}`,
        object: 'chat.completion',
        created: Math.floor(Date.now() / 1000),
        model: (body && body.model) || model,
        choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
        usage: { prompt_tokens: promptTokens, completion_tokens: content.length, total_tokens: promptTokens + content.length },
      });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  provider.baseUrl = `http://${host}:${server.address().port}/v1`;
  return provider;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const option = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const provider = await startChatProvider({ port: Number(option('--port') ?? 8788), apiKey: option('--api-key') ?? null });
  console.log(`fake chat provider at ${provider.baseUrl}`);
}
