import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  aiOptimizeText,
  buildServerHeaders,
  fetchAnnouncements,
  fetchVersionInfo,
  SERVER_TIME_LIMITS_MS,
  testConnection,
  transcribeAudio,
  transcribeStreamAppend,
  transcribeStreamCancel,
  transcribeStreamFinalize,
  transcribeStreamStart,
  transcribeTimeLimitMs,
  type ServerError,
  type TranscribeOptions,
} from './serverClient';
import { saveServerConfig } from './serverConfig';
import { fetchRegions } from './regionService';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';

const START = '/api/v1/transcribe_stream/start';
const APPEND = '/api/v1/transcribe_stream/append';
const FINALIZE = '/api/v1/transcribe_stream/finalize';
const CANCEL = '/api/v1/transcribe_stream/cancel';
const AI = '/api/v1/ai_optimize_text';
const TRANSCRIBE = '/api/v1/transcribe';

const START_OPTIONS = { format: 'audio_ogg_opus', sampleRate: 16000, channels: 1, aiProcessMode: 'off' };
// 75 ms of silence as 16-bit PCM in base64.
const PCM = 'AAAA'.repeat(800);

let server: CloudServer;
let warn: ReturnType<typeof quietConsole>;

beforeEach(async () => {
  warn = quietConsole();
  ({ server } = await startServerForPage());
});
afterEach(async () => {
  vi.useRealTimers();
  await server.stop();
});

async function openSession() {
  const s = await transcribeStreamStart(START_OPTIONS);
  if (!s.success) throw new Error(s.error.message);
  return s;
}

describe('headers', () => {
  it('builds the JSON content type and a Bearer key only when there is a key', () => {
    expect(buildServerHeaders('')).toEqual({ 'Content-Type': 'application/json' });
    expect(buildServerHeaders('k-1')).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer k-1' });
  });

  it.each([
    ['no key', '', undefined],
    ['a key', 'k-1', 'Bearer k-1'],
  ])('sends every request with %s', async (_name, apiKey, authorization) => {
    saveServerConfig({ regionId: 'cn-anhui', apiKey, autoSelectRegion: false });
    await testConnection();
    const s = await openSession();
    await transcribeStreamCancel(s.session_id, s.session_token);
    const sent = server.requests.filter((r) => r.method !== 'OPTIONS');
    expect(sent.map((r) => r.path)).toEqual(['/api/v1/health', '/api/v1/models', START, CANCEL]);
    for (const r of sent) {
      expect(r.headers['content-type']).toBe('application/json');
      expect(r.headers.authorization).toBe(authorization);
    }
  });
});

describe('failure mapping of the streaming and AI-text calls', () => {
  // Each call made against a fresh session (or none, for start and the AI text).
  const calls: [string, string, (s: { session_id: string; session_token: string }) => Promise<unknown>][] = [
    [START, 'START_FAILED', () => transcribeStreamStart(START_OPTIONS)],
    [APPEND, 'APPEND_FAILED', (s) => transcribeStreamAppend(s.session_id, s.session_token, [])],
    [FINALIZE, 'FINALIZE_FAILED', (s) => transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 0 })],
    [AI, 'AI_OPTIMIZE_FAILED', () => aiOptimizeText({ text: '你好' })],
  ];

  it.each(calls)('%s: 502 with an HTML body is a network error', async (path, _code, call) => {
    const s = await openSession();
    server.faults.html502 = [path];
    const r = (await call(s)) as { success: false; error: ServerError };
    expect(r.success).toBe(false);
    expect(r.error.code).toBe('NETWORK_ERROR');
    expect(r.error.message).toMatch(/^SyntaxError: /);
  });

  it.each(calls)('%s: success false without an error object fails with %s and "HTTP 200"', async (path, code, call) => {
    const s = await openSession();
    server.faults.successFalse = [path];
    expect(await call(s)).toEqual({ success: false, error: { code, message: 'HTTP 200' } });
  });

  it.each(calls)('%s: the server own code and message pass through', async (path, _code, call) => {
    const s = await openSession();
    server.faults.sessionExpired = [path];
    expect(await call(s)).toEqual({ success: false, error: { code: 'SESSION_EXPIRED', message: '会话已过期' } });
  });

  it.each(calls)('%s: a 2xx answer without a success field is a success', async (path, _code, call) => {
    const s = await openSession();
    server.faults.status = { [path]: 200 };
    expect(await call(s)).toMatchObject({ success: true });
  });

  it.each(calls)('%s: no answer at all is a network error', async (_path, _code, call) => {
    const s = await openSession();
    await server.stop();
    const r = (await call(s)) as { success: false; error: ServerError };
    expect(r.error.code).toBe('NETWORK_ERROR');
    expect(r.error.message).toMatch(/^TypeError: /);
  });

  it('a failed answer with only a detail text uses it as the message', async () => {
    server.faults.status = { [START]: 400 };
    expect(await transcribeStreamStart(START_OPTIONS)).toEqual({
      success: false,
      error: { code: 'START_FAILED', message: 'HTTP 400' },
    });
  });

  it.each([
    ['the server is down', async () => server.stop()],
    ['the answer is an HTML page', async () => void (server.faults.html502 = [CANCEL])],
  ])('a cancel counts as done when %s, with a warning', async (_name, breakIt) => {
    const s = await openSession();
    await breakIt();
    expect(await transcribeStreamCancel(s.session_id, s.session_token)).toEqual({ success: true });
    expect(warn).toHaveBeenCalledWith('[transcribeStreamCancel] 网络错误:', expect.any(String));
  });

  it('a cancel the server refuses reports its code', async () => {
    expect(await transcribeStreamCancel('nope', 'x')).toEqual({
      success: false,
      error: { code: 'SESSION_NOT_FOUND', message: '会话不存在' },
    });
  });
});

describe('the other calls', () => {
  it('tests the connection with health and models, and without models when they are refused', async () => {
    await expect(testConnection()).resolves.toEqual({
      success: true,
      message: expect.stringMatching(/^连接成功！服务器运行 \d+ 秒，已加载 1\/2 个模型$/),
      models: expect.arrayContaining([expect.objectContaining({ id: 'fake-asr-zh', status: 'ready' })]),
    });
    server.apiKey = 'needed';
    const refused = await testConnection();
    expect(refused).toEqual({ success: true, message: expect.stringMatching(/^连接成功！服务器运行 \d+ 秒$/) });
    server.faults.html502 = ['/api/v1/health'];
    await expect(testConnection()).resolves.toEqual({ success: false, message: '连接失败: 健康检查失败: 502 Bad Gateway' });
  });

  it('reads version and announcements, 404 being "not implemented" and "none"', async () => {
    await expect(fetchVersionInfo()).resolves.toMatchObject({ success: true, data: { latest_version: '2.9.1' } });
    await expect(fetchAnnouncements()).resolves.toEqual({ success: true, announcements: [] });
    server.faults.status = { '/api/v1/version': 404, '/api/v1/announcements': 404 };
    await expect(fetchVersionInfo()).resolves.toEqual({ success: false, error: '接口未实现' });
    await expect(fetchAnnouncements()).resolves.toEqual({ success: true, announcements: [] });
    server.faults.status = { '/api/v1/version': 500, '/api/v1/announcements': 503 };
    await expect(fetchVersionInfo()).resolves.toEqual({ success: false, error: '获取版本信息失败: 500' });
    await expect(fetchAnnouncements()).resolves.toEqual({ success: false, announcements: [], error: '获取公告失败: 503' });
  });

  it.each([
    ['502 with an HTML body', { html502: [TRANSCRIBE] }, '转写失败: 502 Bad Gateway'],
    ['an error with a detail text', { status: { [TRANSCRIBE]: 413 } }, 'HTTP 413'],
    ['a refused key', {}, '缺少或无效的 API Key'],
  ])('a one-shot upload answered with %s rejects', async (name, faults, message) => {
    server.faults = faults;
    if (name === 'a refused key') server.apiKey = 'needed';
    await expect(transcribeAudio(PCM)).rejects.toThrow(message);
  });

  it('hands a one-shot answer with success false back whole', async () => {
    server.faults.successFalse = [TRANSCRIBE];
    await expect(transcribeAudio(PCM)).resolves.toEqual({ success: false });
  });

  it('sends the next call of a session to the node chosen meanwhile', async () => {
    await fetchRegions(server.url);
    saveServerConfig({ regionId: 'cn-anhui', apiKey: '', autoSelectRegion: false });
    const s = await openSession();
    saveServerConfig({ regionId: 'cn-beijing', apiKey: '', autoSelectRegion: false });
    await transcribeStreamAppend(s.session_id, s.session_token, []);
    expect(server.requestsTo(START)[0]!.node).toBe('cn-anhui');
    expect(server.requestsTo(APPEND)[0]!.node).toBe('cn-beijing');
  });
});

describe('request bodies', () => {
  const bodyOf = (path: string) => server.requestsTo(path).at(-1)!.body;

  it.each<[string, TranscribeOptions, Record<string, unknown>]>([
    [
      'outside cloud mode nothing of the AI step travels',
      { aiProcessMode: 'none', enableTranslate: true, style: 'qna', industries: '医疗', userNotes: 'n', fileScene: 'm' },
      {
        language: 'auto', enable_vad: true, enable_punc: true, enable_filler_filter: true, enable_ai_optimize: false,
        return_timestamps: false, enable_diarization: false, input_source: 'recording', enable_translate: false,
      },
    ],
    [
      'cloud mode with translation and no target asks for 英文',
      { aiProcessMode: 'cloud', enableTranslate: true, hotwords: [] },
      {
        language: 'auto', enable_vad: true, enable_punc: true, enable_filler_filter: true, enable_ai_optimize: true,
        return_timestamps: false, enable_diarization: false, input_source: 'recording', style: 'standard',
        hotwords: [], enable_translate: true, translate_target: '英文',
      },
    ],
    [
      'the file page in cloud mode sends its own fields',
      {
        aiProcessMode: 'cloud', format: 'audio_ogg_opus', inputSource: 'file', returnTimestamps: true, fileScene: 'meeting',
        hasTimestamp: true, hasSpeakerDiarization: false, outputFormat: 'srt', userNotes: '简洁', industries: '法律',
      },
      {
        language: 'auto', enable_vad: true, enable_punc: true, enable_filler_filter: true, enable_ai_optimize: true,
        return_timestamps: true, enable_diarization: false, input_source: 'file', style: 'standard', industries: '法律',
        user_notes: '简洁', file_scene: 'meeting', has_timestamp: true, has_speaker_diarization: false,
        output_format: 'srt', enable_translate: false,
      },
    ],
  ])('one-shot: %s', async (_name, options, expected) => {
    server.faults.successFalse = [TRANSCRIBE];
    await transcribeAudio(PCM, options);
    const body = bodyOf(TRANSCRIBE);
    expect(body.format).toBe(options.format ?? 'pcm');
    expect(body.sample_rate).toBe(16000);
    expect(JSON.stringify(body.options)).toBe(JSON.stringify(expected));
  });

  it('a stream start outside cloud mode still sends the style and the caller translation flag', async () => {
    await transcribeStreamStart({ ...START_OPTIONS, enableTranslate: true, hotwords: ['索瓦'] });
    expect(JSON.stringify(bodyOf(START))).toBe(
      JSON.stringify({
        format: 'audio_ogg_opus', sample_rate: 16000, channels: 1, ai_process_mode: 'off',
        options: {
          language: 'auto', enable_vad: false, enable_punc: true, enable_filler_filter: true, return_timestamps: false,
          input_source: 'recording', enable_ai_optimize: false, enable_translate: true, style: 'standard',
          hotwords: ['索瓦'],
        },
      }),
    );
  });

  it('a finalize without options waits 2000 ms in mode "full"; the AI text leaves out what is absent', async () => {
    const s = await openSession();
    await transcribeStreamFinalize(s.session_id, s.session_token);
    expect(bodyOf(FINALIZE)).toEqual({
      session_id: s.session_id, session_token: s.session_token, wait_missing_ms: 2000, finalize_mode: 'full',
    });
    await aiOptimizeText({ text: '原文', enableTranslate: false, translateTarget: '日语' });
    expect(JSON.stringify(bodyOf(AI))).toBe('{"text":"原文","style":"standard","enable_translate":false}');
  });
});

describe('time limits', () => {
  // Each call against a server that never answers: still waiting 1 ms before its limit, settled
  // in the form the call takes when no answer arrives once the limit has passed.
  type Case = [string, string, number, () => Promise<unknown>, (outcome: PromiseSettledResult<unknown>) => void];
  const networkError = (o: PromiseSettledResult<unknown>) =>
    expect(o).toMatchObject({ status: 'fulfilled', value: { success: false, error: { code: 'NETWORK_ERROR' } } });
  const rejected = (o: PromiseSettledResult<unknown>) =>
    expect(o).toMatchObject({ status: 'rejected', reason: { name: 'TimeoutError' } });
  // 7.5 s of 16 kHz PCM.
  const longPcm = 'AAAA'.repeat(80_000);
  const cases: Case[] = [
    ['start', START, 10_000, () => transcribeStreamStart(START_OPTIONS), networkError],
    ['append', APPEND, 15_000, () => transcribeStreamAppend('s', 't', []), networkError],
    ['finalize', FINALIZE, 30_000 + 3000, () => transcribeStreamFinalize('s', 't', { waitMissingMs: 3000 }), networkError],
    ['cancel', CANCEL, 5000, () => transcribeStreamCancel('s', 't'), (o) => expect(o).toEqual({ status: 'fulfilled', value: { success: true } })],
    ['AI text', AI, 60_000, () => aiOptimizeText({ text: 'x' }), networkError],
    ['one-shot', TRANSCRIBE, 67_500, () => transcribeAudio(longPcm), rejected],
    ['health', '/api/v1/health', 10_000, () => testConnection(), (o) =>
      expect(o).toEqual({ status: 'fulfilled', value: { success: false, message: '连接失败: 请求超时（10秒）' } })],
    ['version', '/api/v1/version', 10_000, () => fetchVersionInfo(), (o) =>
      expect(o).toEqual({ status: 'fulfilled', value: { success: false, error: '请求超时（10秒）' } })],
    ['announcements', '/api/v1/announcements', 10_000, () => fetchAnnouncements(), (o) =>
      expect(o).toEqual({ status: 'fulfilled', value: { success: false, announcements: [], error: '请求超时（10秒）' } })],
  ];

  it.each(cases)('%s gives up after its limit', async (_name, path, limitMs, call, check) => {
    server.faults.hang = [path];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let outcome: PromiseSettledResult<unknown> | undefined;
    call().then(
      (value) => (outcome = { status: 'fulfilled', value }),
      (reason: unknown) => (outcome = { status: 'rejected', reason }),
    );
    await server.waitForRequest((r) => r.path === path && r.method !== 'OPTIONS');
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(outcome).toBeDefined());
    check(outcome!);
  });

  it('gives a one-shot upload at least a minute and the length of its audio on top', () => {
    expect(SERVER_TIME_LIMITS_MS.transcribe).toBe(60_000);
    expect(transcribeTimeLimitMs('', 'pcm')).toBe(60_000);
    // One hour of 16 kHz PCM, and one hour of 24 kb/s Opus.
    expect(transcribeTimeLimitMs('A'.repeat((3600 * 32_000 * 4) / 3), 'pcm')).toBe(60_000 + 3_600_000);
    expect(transcribeTimeLimitMs('A'.repeat((3600 * 3_000 * 4) / 3), 'audio_ogg_opus')).toBe(60_000 + 3_600_000);
  });
});
