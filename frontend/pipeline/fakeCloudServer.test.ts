// The fake cloud server's streaming sessions, driven through the page's own client: the later
// recorder and page tests rely on its session model and on its text being made from the audio.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  transcribeAudio,
  transcribeStreamAppend,
  transcribeStreamCancel,
  transcribeStreamFinalize,
  transcribeStreamStart,
  type StreamAppendSegment,
} from './serverClient';
import { saveServerConfig } from './serverConfig';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';
import { oggToneBase64 } from '../../e2e/fakes/cloudServer.mjs';

let tones: Record<number, string>;
beforeAll(() => {
  // Made once for the file: each takes an ffmpeg run.
  tones = { 300: oggToneBase64(300), 500: oggToneBase64(500), 700: oggToneBase64(700), 501: oggToneBase64(500, { hz: 880 }) };
}, 60_000);

let server: CloudServer;
beforeEach(async () => {
  quietConsole();
  ({ server } = await startServerForPage());
});
afterEach(async () => {
  await server.stop();
});

function seg(seq: number, ms: keyof typeof tones, isFinal = false): StreamAppendSegment {
  const s: StreamAppendSegment = { seq, start_ms: seq * 1000, end_ms: seq * 1000 + (ms === 501 ? 500 : ms), audio_base64: tones[ms]! };
  if (isFinal) s.is_final = true;
  return s;
}

async function session(aiProcessMode = 'off', extra = {}) {
  const s = await transcribeStreamStart({ format: 'audio_ogg_opus', sampleRate: 16000, channels: 1, aiProcessMode, ...extra });
  if (!s.success) throw new Error(s.error.message);
  return s;
}

// The fake decodes every segment with ffmpeg, which is slow on a busy machine.
describe('streaming sessions of the fake', { timeout: 60_000 }, () => {
  it('recognises every segment from its decoded audio, in seq order, whatever the arrival order', async () => {
    const s = await session();
    const first = await transcribeStreamAppend(s.session_id, s.session_token, [seg(3, 700, true)]);
    expect(first).toMatchObject({ success: true, accepted_seqs: [3], missing_seqs: [1, 2], last_contiguous_seq: 0 });
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300), seg(2, 500)]);
    const done = await transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 0 });
    expect(done).toMatchObject({
      success: true,
      data: { text: '1:300ms 2:500ms 3:700ms', duration_ms: 1500 },
      stream_meta: { dropped_seqs: [] },
    });
    expect(done.success && typeof done.request_id).toBe('string');
  });

  it('tells duplicates from conflicts and keeps the first bytes', async () => {
    const s = await session();
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300), seg(2, 500)]);
    const again = await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300), { ...seg(2, 501) }, seg(4, 300)]);
    expect(again).toEqual({
      success: true,
      session_id: s.session_id,
      accepted_seqs: [4],
      duplicate_seqs: [1],
      conflict_seqs: [2],
      missing_seqs: [3],
      last_contiguous_seq: 2,
      asr_completed_seqs: [1, 2, 4],
    });
  });

  it('waits at finalize for a missing segment that arrives meanwhile', async () => {
    const s = await session();
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(2, 500, true)]);
    const finalize = transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 30_000 });
    await server.waitForRequest((r) => r.path.endsWith('/finalize'));
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300)]);
    expect(await finalize).toMatchObject({ data: { text: '1:300ms 2:500ms' }, stream_meta: { dropped_seqs: [] } });
  });

  it('loses a dropped segment once, reports it missing, and gives up on it after the wait', async () => {
    server.faults.dropSeqOnce = [2];
    const s = await session();
    const r = await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300), seg(2, 500), seg(3, 700)]);
    expect(r).toMatchObject({ accepted_seqs: [1, 3], missing_seqs: [2] });
    const resent = await transcribeStreamAppend(s.session_id, s.session_token, [seg(2, 500)]);
    expect(resent).toMatchObject({ accepted_seqs: [2], missing_seqs: [] });

    server.faults.dropSeqOnce = [5];
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(4, 300), seg(5, 300, true)]);
    const done = await transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 50 });
    expect(done).toMatchObject({ data: { text: '1:300ms 2:500ms 3:700ms 4:300ms' }, stream_meta: { dropped_seqs: [] } });

    const t = await session();
    server.faults.dropSeqOnce = [7];
    await transcribeStreamAppend(t.session_id, t.session_token, [seg(6, 300), seg(7, 300), seg(8, 300, true)]);
    const gaveUp = await transcribeStreamFinalize(t.session_id, t.session_token, { waitMissingMs: 50 });
    expect(gaveUp).toMatchObject({ stream_meta: { dropped_seqs: [1, 2, 3, 4, 5, 7] } });
  });

  it.each<[string, (s: { session_id: string; session_token: string }) => void | Promise<unknown>, string]>([
    ['after finalize the session is gone', (s) => transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 0 }), 'SESSION_NOT_FOUND'],
    ['after cancel the session is gone', (s) => transcribeStreamCancel(s.session_id, s.session_token), 'SESSION_NOT_FOUND'],
    ['an expired session', () => server.expireSessions(), 'SESSION_EXPIRED'],
  ])('%s', async (_name, before, code) => {
    const s = await session();
    await before(s);
    const r = await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300)]);
    expect(r).toMatchObject({ success: false, error: { code } });
  });

  it('refuses a session token that is not the session own', async () => {
    const s = await session();
    expect(await transcribeStreamAppend(s.session_id, 'forged', [])).toMatchObject({ error: { code: 'INVALID_SESSION' } });
  });

  it('runs the AI step in cloud mode, and reports a failed one', async () => {
    const s = await session('cloud', { enableTranslate: true, translateTarget: '日语', style: 'qna' });
    await transcribeStreamAppend(s.session_id, s.session_token, [seg(1, 300, true)]);
    expect(await transcribeStreamFinalize(s.session_id, s.session_token, { waitMissingMs: 0 })).toMatchObject({
      data: { text: '1:300ms', optimized_text: '优化(qna): 1:300ms', translated_text: '翻译(日语): 1:300ms', ai_success: true },
    });
    server.faults.aiFailure = true;
    const t = await session('cloud');
    await transcribeStreamAppend(t.session_id, t.session_token, [seg(1, 300, true)]);
    expect(await transcribeStreamFinalize(t.session_id, t.session_token, { waitMissingMs: 0 })).toMatchObject({
      data: { text: '1:300ms', ai_success: false, ai_error_code: 'AI_SERVICE_ERROR' },
    });
  });

  it('asks for the key it was given, on every call but the open ones', async () => {
    server.apiKey = 'secret';
    expect(await transcribeStreamStart({ format: 'audio_ogg_opus', sampleRate: 16000, channels: 1, aiProcessMode: 'off' })).toMatchObject({
      success: false,
      error: { code: 'UNAUTHORIZED' },
    });
    saveServerConfig({ regionId: 'cn-anhui', apiKey: 'secret', autoSelectRegion: false });
    await expect(session()).resolves.toMatchObject({ success: true });
  });

  it('measures a one-shot Ogg/Opus upload by decoding it', async () => {
    const r = await transcribeAudio(tones[700]!, { format: 'audio_ogg_opus', inputSource: 'file', returnTimestamps: true });
    expect(r).toMatchObject({
      success: true,
      data: { text: '700ms', duration_ms: 700, segments: [{ text: '700ms', start: 0, end: 0.7, speaker: null }] },
    });
  });
});
