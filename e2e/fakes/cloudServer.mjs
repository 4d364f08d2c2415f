// A fake of the cloud speech server for tests: loopback http only, Node's standard library only.
//
// It serves the control plane (GET /api/v1/regions, with one node per region under
// /nodes/<id>, each with its own probe delay at /nodes/<id>/ping) and every node endpoint, both at
// the control-plane address itself and under each node's prefix:
//   GET  /api/v1/health, /api/v1/models, /api/v1/version, /api/v1/announcements
//   POST /api/v1/transcribe                      one-shot recognition
//   POST /api/v1/transcribe_stream/start|append|finalize|cancel
//   POST /api/v1/ai_optimize_text
// Every answer carries CORS headers for the caller's origin and every preflight is answered, so
// the app's page (origin app://main) can call it.
//
// Recognised text comes from the audio received: each piece of audio is decoded with ffmpeg and
// its decoded length becomes its text, "<seq>:<ms>ms" for stream segments (joined by blanks in
// seq order) and "<ms>ms" for a one-shot upload (raw PCM is measured without decoding). A test
// thus sees that every segment arrived whole and in order. Pass `recognise` to replace this.
//
// Streaming sessions: "missing" is every seq up to the highest seen (or up to the final one, once
// known) that has not arrived; a seq sent again with the same bytes is a duplicate, with other
// bytes a conflict (the first bytes stay). Finalize waits up to wait_missing_ms for missing
// segments, then answers the text of what arrived and lists the rest in stream_meta.dropped_seqs;
// the session is gone afterwards (SESSION_NOT_FOUND). A session expires after `sessionTtlMs`.
//
// In a test (Vitest or an e2e script):
//   import { startCloudServer } from '<repo>/e2e/fakes/cloudServer.mjs';
//   const server = await startCloudServer({ apiKey: 'k' });   // options: see DEFAULTS below
//   server.url                    the control-plane address, http://127.0.0.1:<port>
//   server.nodeUrl('cn-beijing')  that node's endpoint
//   server.requests               every request received, in order: {time (ms since start), at and
//                                 answeredAt (epoch ms), method, path, node, url, origin, headers, body, status}
//   server.requestsTo(path)       those whose endpoint path (node prefix removed) is `path`
//   await server.waitForRequest((r) => ..., ms)   the first recorded request that matches
//   server.faults.<switch> = ...  per-test faults (list below); server.resetFaults() clears them
//   server.expireSessions()       every open session answers SESSION_EXPIRED from now on
//   server.apiKey = 'k' | null    the key required from now on (null: none)
//   await server.stop()           closes the port; hung requests are dropped
//   oggToneBase64(ms)             a tone as one Ogg/Opus stream in base64, to send as a segment
// Faults (paths are endpoint paths such as "/api/v1/transcribe_stream/finalize"):
//   html502: [paths] or true      answer 502 with an HTML page
//   hang: [paths]                 never answer (the connection stays open until stop)
//   status: {path: code}          answer that status with a JSON {detail} body (404 for version...)
//   sessionExpired: [paths]       answer 410 with the error code SESSION_EXPIRED
//   rateLimited: [paths]          answer 429 with the error code RATE_LIMITED
//   dropSeqOnce: [seqs]           the first arrival of these segments is lost, as if never sent
//   aiFailure: true               the AI step answers ai_success false
//   aiRateLimited: seconds        the AI step is refused for rate limiting, retry after `seconds`
//   successFalse: [paths]         answer 200 with {success: false} and no error object
//   delayMs: {path: ms}           answer that much later
//   regionsAnswer: value          the node list's whole JSON answer (a bare list, a bad shape ...)
//
// Standalone (for trying the app by hand):
//   node e2e/fakes/cloudServer.mjs [--port 8787] [--host 127.0.0.1] [--api-key KEY]
//   then start the app with SORVANEL_CONTROL_PLANE_URL=<printed address>.
import http from 'node:http';
import { execFileSync, spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createHash, randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';

export const DEFAULT_REGIONS = [
  { id: 'cn-anhui', name: '安徽', name_en: 'Anhui', status: 'online', pingDelayMs: 5 },
  { id: 'cn-beijing', name: '北京', name_en: 'Beijing', status: 'online', pingDelayMs: 40 },
  { id: 'cn-shanghai', name: '上海', name_en: 'Shanghai', status: 'offline', pingDelayMs: 0 },
];

export const DEFAULT_MODELS = [
  { id: 'fake-asr-zh', name: '测试识别模型', status: 'ready' },
  { id: 'fake-asr-en', name: 'Fake English model', status: 'loading' },
];

const DEFAULTS = {
  host: '127.0.0.1',
  port: 0,
  /** Nodes of the control plane: {id, name, name_en, status, pingDelayMs, pingStatus, endpoint, ping_url}. */
  regions: DEFAULT_REGIONS,
  defaultRegion: 'cn-anhui',
  cacheTtlSeconds: 600,
  models: DEFAULT_MODELS,
  version: { latest_version: '2.9.1', title: '当前版本', body: '', published_at: '2024-01-01' },
  announcements: [],
  /** The key every call but health, ping, the node list, version and announcements needs; null: none. */
  apiKey: null,
  sessionTtlMs: 10 * 60 * 1000,
  /** async (audio: Buffer, {format, seq}) => text; default: the decoded length (see the top). */
  recognise: null,
  /** (text, durationMs) => the segments of a one-shot answer that asks for timestamps; default: one for the whole text. */
  segments: null,
  ffmpeg: 'ffmpeg',
};

const NO_FAULTS = () => ({
  html502: [],
  hang: [],
  status: {},
  sessionExpired: [],
  rateLimited: [],
  dropSeqOnce: [],
  aiFailure: false,
  aiRateLimited: 0,
  successFalse: [],
  delayMs: {},
  regionsAnswer: undefined,
});

const OPEN_PATHS = new Set(['/api/v1/health', '/ping', '/api/v1/regions', '/api/v1/version', '/api/v1/announcements']);

class HttpAnswer {
  constructor(status, body, contentType = 'application/json; charset=utf-8') {
    this.status = status;
    this.body = body;
    this.contentType = contentType;
  }
}
const json = (status, value) => new HttpAnswer(status, JSON.stringify(value));
const failure = (status, code, message) => json(status, { success: false, error: { code, message }, detail: message });

// Decoding starts a process; the same audio sent again (a re-sent segment) is measured once.
const decoded = new Map();

/** Decoded length in ms of one piece of audio, or null when it does not decode. */
function decodedMs(ffmpeg, audio, format) {
  if (format === 'pcm' || format === 'pcm_s16le') return Promise.resolve(Math.floor(audio.length / 32));
  const key = createHash('sha1').update(audio).digest('hex');
  if (!decoded.has(key)) decoded.set(key, decode(ffmpeg, audio));
  return decoded.get(key);
}

function decode(ffmpeg, audio) {
  return new Promise((resolve) => {
    const child = spawn(ffmpeg, ['-v', 'error', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', '16000', 'pipe:1'], {
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    let bytes = 0;
    child.stdout.on('data', (d) => (bytes += d.length));
    child.on('error', () => resolve(null));
    child.on('close', (code) => resolve(code === 0 && bytes > 0 ? Math.floor(bytes / 32) : null));
    child.stdin.on('error', () => {});
    child.stdin.end(audio);
  });
}

/** One Ogg/Opus stream of a tone of `ms` milliseconds in base64, as the native encoder hands segments over. */
export function oggToneBase64(ms, { hz = 440, ffmpeg = 'ffmpeg' } = {}) {
  const ogg = execFileSync(ffmpeg, [
    '-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${ms / 1000}:sample_rate=16000`,
    '-ac', '1', '-c:a', 'libopus', '-b:a', '24k', '-f', 'ogg', 'pipe:1',
  ]);
  return ogg.toString('base64');
}

function lengthText(ms, seq) {
  const length = ms === null ? '无法解码' : `${ms}ms`;
  return seq === undefined ? length : `${seq}:${length}`;
}

function sortedNumbers(values) {
  return [...values].sort((a, b) => a - b);
}

export async function startCloudServer(options = {}) {
  const o = { ...DEFAULTS, ...options };
  const events = new EventEmitter();
  const requests = [];
  const sessions = new Map();
  const hung = new Set();
  const dropped = new Set(); // seqs of dropSeqOnce already lost once
  const started = Date.now();
  const recognise =
    o.recognise ?? (async (audio, meta) => lengthText(await decodedMs(o.ffmpeg, audio, meta.format), meta.seq));
  let faults = NO_FAULTS();
  let apiKey = o.apiKey;
  let url = '';

  const listed = (list, path) => list === true || (Array.isArray(list) && list.includes(path));

  function regionsAnswer() {
    if (faults.regionsAnswer !== undefined) return faults.regionsAnswer;
    return {
      regions: o.regions.map((r) => ({
        id: r.id,
        name: r.name,
        name_en: r.name_en,
        ping_url: r.ping_url ?? `${url}/nodes/${r.id}/ping`,
        status: r.status ?? 'online',
        features: r.features ?? ['asr', 'ai_optimize', 'translate'],
        latency_hint_ms: r.latency_hint_ms,
        endpoint: r.endpoint ?? `${url}/nodes/${r.id}`,
      })),
      default_region: o.defaultRegion,
      cache_ttl_seconds: o.cacheTtlSeconds,
    };
  }

  function aiFields(text, { optimize, translate, target, style }) {
    if (!optimize && !translate) return {};
    if (faults.aiRateLimited > 0) {
      return {
        ai_success: false,
        ai_rate_limited: true,
        ai_retry_after_seconds: faults.aiRateLimited,
        ai_error_code: 'RATE_LIMITED',
        ai_error_message: 'AI 服务请求过于频繁，请稍后重试',
      };
    }
    if (faults.aiFailure) return { ai_success: false, ai_error_code: 'AI_SERVICE_ERROR', ai_error_message: 'AI 服务暂时不可用' };
    const out = { ai_success: true, ai_latency_ms: 12 };
    if (optimize) out.optimized_text = `优化(${style ?? 'standard'}): ${text}`;
    if (translate) out.translated_text = `翻译(${target ?? '英文'}): ${text}`;
    return out;
  }

  // ---- streaming sessions
  function missingOf(s) {
    const upper = s.finalSeq ?? s.highest;
    const out = [];
    for (let seq = 1; seq <= upper; seq++) if (!s.segments.has(seq)) out.push(seq);
    return out;
  }
  function lastContiguous(s) {
    let n = 0;
    while (s.segments.has(n + 1)) n++;
    return n;
  }
  function sessionFor(body) {
    const s = sessions.get(body?.session_id);
    if (!s) return failure(404, 'SESSION_NOT_FOUND', '会话不存在');
    if (body.session_token !== s.token) return failure(403, 'INVALID_SESSION', '会话令牌无效');
    if (s.expired || Date.now() > s.expiresAtMs) return failure(410, 'SESSION_EXPIRED', '会话已过期');
    return s;
  }

  function start(body) {
    if (!body || typeof body.format !== 'string' || typeof body.options !== 'object' || body.options === null) {
      return failure(400, 'INVALID_REQUEST', '缺少 format 或 options');
    }
    const s = {
      id: randomUUID(),
      token: randomUUID(),
      expiresAtMs: Date.now() + o.sessionTtlMs,
      format: body.format,
      aiProcessMode: body.ai_process_mode,
      options: body.options,
      segments: new Map(),
      highest: 0,
      finalSeq: null,
      expired: false,
    };
    sessions.set(s.id, s);
    return json(200, { success: true, session_id: s.id, session_token: s.token, expires_at_ms: s.expiresAtMs });
  }

  function append(body) {
    const s = sessionFor(body);
    if (s instanceof HttpAnswer) return s;
    if (!Array.isArray(body.segments)) return failure(400, 'INVALID_REQUEST', 'segments 必须是列表');
    const accepted = [];
    const duplicate = [];
    const conflict = [];
    for (const seg of body.segments) {
      const seq = seg?.seq;
      if (!Number.isInteger(seq) || seq < 1 || typeof seg.audio_base64 !== 'string') {
        return failure(400, 'INVALID_REQUEST', `无效的片段: ${JSON.stringify(seq)}`);
      }
      if (faults.dropSeqOnce.includes(seq) && !dropped.has(seq)) {
        dropped.add(seq);
        continue;
      }
      const bytes = Buffer.from(seg.audio_base64, 'base64');
      const known = s.segments.get(seq);
      if (known) {
        (known.bytes.equals(bytes) ? duplicate : conflict).push(seq);
      } else {
        const format = s.format;
        s.segments.set(seq, { bytes, start_ms: seg.start_ms, end_ms: seg.end_ms, text: recognise(bytes, { format, seq }) });
        accepted.push(seq);
      }
      s.highest = Math.max(s.highest, seq);
      if (seg.is_final === true) s.finalSeq = seq;
    }
    events.emit('segments', s);
    return json(200, {
      success: true,
      session_id: s.id,
      accepted_seqs: accepted,
      duplicate_seqs: duplicate,
      conflict_seqs: conflict,
      missing_seqs: missingOf(s),
      last_contiguous_seq: lastContiguous(s),
      asr_completed_seqs: sortedNumbers(s.segments.keys()),
    });
  }

  async function finalize(body) {
    const s = sessionFor(body);
    if (s instanceof HttpAnswer) return s;
    const wait = Number.isFinite(body.wait_missing_ms) ? Math.max(0, body.wait_missing_ms) : 2000;
    const startedAt = Date.now();
    if (missingOf(s).length > 0 && wait > 0) {
      await new Promise((resolve) => {
        const check = (changed) => {
          if (changed !== s || missingOf(s).length > 0) return;
          done();
        };
        const timer = setTimeout(() => done(), wait);
        const done = () => {
          clearTimeout(timer);
          events.off('segments', check);
          resolve();
        };
        events.on('segments', check);
      });
    }
    sessions.delete(s.id);
    const seqs = sortedNumbers(s.segments.keys());
    const texts = await Promise.all(seqs.map((q) => s.segments.get(q).text));
    const text = texts.join(' ');
    const cloud = s.aiProcessMode === 'cloud';
    return json(200, {
      success: true,
      request_id: randomUUID(),
      data: {
        text,
        latency_ms: Date.now() - startedAt,
        duration_ms: seqs.reduce((sum, q) => sum + Math.max(0, (s.segments.get(q).end_ms ?? 0) - (s.segments.get(q).start_ms ?? 0)), 0),
        model_used: o.models[0]?.id ?? 'fake-asr',
        ...aiFields(text, {
          optimize: cloud && s.options.enable_ai_optimize === true,
          translate: cloud && s.options.enable_translate === true,
          target: s.options.translate_target,
          style: s.options.style,
        }),
      },
      stream_meta: { dropped_seqs: missingOf(s), finalize_mode: body.finalize_mode ?? 'full' },
    });
  }

  function cancel(body) {
    const s = sessionFor(body);
    if (s instanceof HttpAnswer) return s;
    sessions.delete(s.id);
    return json(200, { success: true });
  }

  async function transcribe(body) {
    if (!body || typeof body.audio_base64 !== 'string' || body.audio_base64 === '') {
      return json(400, { detail: '缺少音频数据' });
    }
    const format = body.format ?? 'pcm';
    if (format !== 'pcm' && format !== 'audio_ogg_opus') return json(400, { detail: `不支持的音频格式: ${format}` });
    const opts = body.options ?? {};
    const audio = Buffer.from(body.audio_base64, 'base64');
    const t0 = Date.now();
    const decoded = await decodedMs(o.ffmpeg, audio, format);
    const text = o.recognise ? await o.recognise(audio, { format }) : lengthText(decoded);
    const durationMs = decoded ?? 0;
    const data = {
      text,
      latency_ms: Date.now() - t0,
      duration_ms: durationMs,
      model_used: o.models[0]?.id ?? 'fake-asr',
      ...aiFields(text, {
        optimize: opts.enable_ai_optimize === true,
        translate: opts.enable_ai_optimize === true && opts.enable_translate === true,
        target: opts.translate_target,
        style: opts.style,
      }),
    };
    if (opts.return_timestamps === true) {
      data.segments = o.segments ? o.segments(text, durationMs) : [{ text, start: 0, end: durationMs / 1000, speaker: null }];
    }
    return json(200, { success: true, data });
  }

  function aiOptimize(body) {
    if (!body || typeof body.text !== 'string') return failure(400, 'INVALID_REQUEST', '缺少 text');
    const fields = aiFields(body.text, {
      optimize: true,
      translate: body.enable_translate === true,
      target: body.translate_target,
      style: body.style,
    });
    return json(200, { success: true, data: fields });
  }

  // ---- routing
  async function answer(method, path, node, req, body) {
    if (path === '/ping') {
      const region = o.regions.find((r) => r.id === node);
      if (region?.pingDelayMs) await new Promise((r) => setTimeout(r, region.pingDelayMs));
      return json(region?.pingStatus ?? 200, { pong: true });
    }
    if (listed(faults.html502, path)) {
      return new HttpAnswer(502, '<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>', 'text/html');
    }
    if (faults.status[path]) return json(faults.status[path], { detail: `HTTP ${faults.status[path]}` });
    if (listed(faults.sessionExpired, path)) return failure(410, 'SESSION_EXPIRED', '会话已过期');
    if (listed(faults.rateLimited, path)) return failure(429, 'RATE_LIMITED', '请求过于频繁，请稍后重试');
    if (listed(faults.successFalse, path)) return json(200, { success: false });
    if (apiKey && !OPEN_PATHS.has(path) && req.headers.authorization !== `Bearer ${apiKey}`) {
      return failure(401, 'UNAUTHORIZED', '缺少或无效的 API Key');
    }
    const route = `${method} ${path}`;
    switch (route) {
      case 'GET /api/v1/regions':
        return json(200, regionsAnswer());
      case 'GET /api/v1/health':
        return json(200, { status: 'ok', uptime_seconds: Math.floor((Date.now() - started) / 1000) + 100 });
      case 'GET /api/v1/models':
        return json(200, { models: o.models });
      case 'GET /api/v1/version':
        return json(200, o.version);
      case 'GET /api/v1/announcements':
        return json(200, { announcements: o.announcements });
      case 'POST /api/v1/transcribe':
        return transcribe(body);
      case 'POST /api/v1/transcribe_stream/start':
        return start(body);
      case 'POST /api/v1/transcribe_stream/append':
        return append(body);
      case 'POST /api/v1/transcribe_stream/finalize':
        return finalize(body);
      case 'POST /api/v1/transcribe_stream/cancel':
        return cancel(body);
      case 'POST /api/v1/ai_optimize_text':
        return aiOptimize(body);
      default:
        return json(404, { detail: 'Not Found' });
    }
  }

  function corsHeaders(req) {
    return {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? 'Content-Type, Authorization',
      'Access-Control-Max-Age': '0',
      Vary: 'Origin',
    };
  }

  async function handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    const full = new URL(req.url ?? '/', 'http://fake');
    const m = full.pathname.match(/^\/nodes\/([^/]+)(\/.*)$/);
    const node = m ? decodeURIComponent(m[1]) : null;
    const path = m ? m[2] : full.pathname;
    let body = raw;
    try {
      body = raw === '' ? undefined : JSON.parse(raw);
    } catch {
      /* kept as text */
    }
    const record = {
      time: Date.now() - started,
      at: Date.now(),
      method: req.method,
      path,
      node,
      url: req.url,
      origin: req.headers.origin ?? null,
      headers: { ...req.headers },
      body,
      status: undefined,
    };
    requests.push(record);
    events.emit('request', record);

    if (req.method === 'OPTIONS') {
      record.status = 204;
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    if (listed(faults.hang, path)) {
      hung.add(res);
      res.on('close', () => hung.delete(res));
      return;
    }
    if (faults.delayMs[path]) await new Promise((r) => setTimeout(r, faults.delayMs[path]));
    let a;
    try {
      a = await answer(req.method, path, node, req, body);
    } catch (e) {
      a = json(500, { detail: String(e && e.stack ? e.stack : e) });
    }
    record.status = a.status;
    if (res.destroyed) return;
    res.writeHead(a.status, { ...corsHeaders(req), 'Content-Type': a.contentType });
    res.end(a.body);
    record.answeredAt = Date.now();
    events.emit('answered', record);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => res.destroy());
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(o.port, o.host, resolve);
  });
  const { port } = server.address();
  url = `http://${o.host.includes(':') ? `[${o.host}]` : o.host}:${port}`;

  return {
    get url() {
      return url;
    },
    port,
    nodeUrl: (id) => `${url}/nodes/${id}`,
    requests,
    requestsTo: (path) => requests.filter((r) => r.path === path && r.method !== 'OPTIONS'),
    preflights: (path) => requests.filter((r) => r.method === 'OPTIONS' && (path === undefined || r.path === path)),
    /** Resolves with the first request, recorded already or to come, that `predicate` accepts. */
    waitForRequest(predicate, timeoutMs = 10_000) {
      const found = requests.find(predicate);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          events.off('request', on);
          reject(new Error(`no matching request within ${timeoutMs} ms`));
        }, timeoutMs);
        const on = (r) => {
          if (!predicate(r)) return;
          clearTimeout(timer);
          events.off('request', on);
          resolve(r);
        };
        events.on('request', on);
      });
    },
    get faults() {
      return faults;
    },
    set faults(value) {
      faults = { ...NO_FAULTS(), ...value };
    },
    resetFaults() {
      faults = NO_FAULTS();
      dropped.clear();
    },
    get apiKey() {
      return apiKey;
    },
    set apiKey(value) {
      apiKey = value;
    },
    sessions,
    expireSessions() {
      for (const s of sessions.values()) s.expired = true;
    },
    clearRequests() {
      requests.length = 0;
    },
    async stop() {
      for (const res of hung) res.destroy();
      hung.clear();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// ---- standalone
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const server = await startCloudServer({
    port: Number(value('--port') ?? 8787),
    host: value('--host') ?? '127.0.0.1',
    apiKey: value('--api-key') ?? null,
  });
  console.log(`fake cloud server at ${server.url}  (SORVANEL_CONTROL_PLANE_URL=${server.url})`);
  const bye = async () => {
    await server.stop();
    process.exit(0);
  };
  process.on('SIGINT', bye);
  process.on('SIGTERM', bye);
}
