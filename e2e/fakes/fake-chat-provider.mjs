// A fake OpenAI-compatible chat-completion provider on the loopback interface, for end-to-end runs
// that point the app's language-model settings at it. Plain Node, no dependencies.
//
// In a test:
//
//   import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';
//   const provider = await startFakeChatProvider({ apiKey: 'sk-test' });
//   provider.baseUrl          // "http://127.0.0.1:PORT/v1", what the user types as Base URL
//   provider.requests         // every request received: {method, path, headers, body, json}
//   provider.reply((req) => 'text')               // the assistant's answer (default: "OK")
//   provider.reply(() => ({ status: 500, body: 'boom' }))   // or any status and raw body
//   provider.reply(() => ({ delayMs: 2000, content: 'late' }))  // answer after a pause
//   await provider.close();
//
// Requests:
//   POST {base}/chat/completions  (base is "/v1"; "/chat/completions" alone is accepted too)
//     With `apiKey` set, the request must carry "Authorization: Bearer KEY" or "api-key: KEY"
//     (the second is how the "mimo" provider sends it); otherwise 401 with an OpenAI-style error.
//     A body that is not JSON or has no "messages" list gets 400.
//     The answer is an OpenAI chat completion: choices[0].message.content is the reply, and usage
//     counts characters of the prompt and the reply as tokens.
//   Anything else: 404.
// The server answers no CORS preflight: the app's core makes these requests, not the page.
//
// From a shell, for trying the app by hand:
//   node e2e/fakes/fake-chat-provider.mjs [--port N] [--key KEY]
// prints the base URL and logs each request.
import http from 'node:http';
import { fileURLToPath } from 'node:url';

function openAiError(status, message, type) {
  return { status, body: JSON.stringify({ error: { message, type, code: status } }) };
}

function completion(model, content, promptChars) {
  return JSON.stringify({
    id: `chatcmpl-fake-${Date.now()}`,
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: { prompt_tokens: promptChars, completion_tokens: content.length, total_tokens: promptChars + content.length },
  });
}

function carriesKey(headers, apiKey) {
  return headers.authorization === `Bearer ${apiKey}` || headers['api-key'] === apiKey;
}

/**
 * Starts the provider. Options: `port` (0 picks a free one), `apiKey` (required of requests when
 * set), `reply` (see above), `log` (a function given one line per request).
 */
export async function startFakeChatProvider({ port = 0, apiKey = null, reply = () => 'OK', log = null } = {}) {
  const requests = [];
  let replyFn = reply;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        json = null;
      }
      const path = (req.url || '').split('?')[0];
      const entry = { method: req.method, path, headers: req.headers, body, json };
      requests.push(entry);
      if (log) log(`${req.method} ${path}`);

      const send = ({ status, body: out, type = 'application/json' }) => {
        res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(out) });
        res.end(out);
      };
      if (req.method !== 'POST' || !/^(\/v1)?\/chat\/completions$/.test(path)) {
        send(openAiError(404, `no route ${req.method} ${path}`, 'invalid_request_error'));
        return;
      }
      if (apiKey !== null && !carriesKey(req.headers, apiKey)) {
        send(openAiError(401, 'Incorrect API key provided', 'invalid_request_error'));
        return;
      }
      if (!json || !Array.isArray(json.messages)) {
        send(openAiError(400, 'messages must be a list', 'invalid_request_error'));
        return;
      }
      let answer = await replyFn(entry);
      if (typeof answer === 'string') answer = { content: answer };
      if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
      if (answer.status !== undefined && answer.status !== 200) {
        send({ status: answer.status, body: answer.body ?? '', type: answer.type ?? 'text/plain' });
        return;
      }
      if (answer.body !== undefined) {
        send({ status: 200, body: answer.body, type: answer.type ?? 'application/json' });
        return;
      }
      const promptChars = json.messages.reduce((n, m) => n + String(m?.content ?? '').length, 0);
      send({ status: 200, body: completion(json.model ?? '', answer.content ?? '', promptChars) });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actual = server.address().port;
  return {
    port: actual,
    origin: `http://127.0.0.1:${actual}`,
    baseUrl: `http://127.0.0.1:${actual}/v1`,
    requests,
    reply(fn) {
      replyFn = fn;
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      });
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const provider = await startFakeChatProvider({
    port: Number(arg('--port') ?? 0),
    apiKey: arg('--key') ?? null,
    log: (line) => console.log(line),
  });
  console.log(`fake chat provider: Base URL ${provider.baseUrl}`);
}
