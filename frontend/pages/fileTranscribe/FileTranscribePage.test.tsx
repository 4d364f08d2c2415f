import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { startCloudServer, type CloudServer, type CloudServerOptions } from '../../../e2e/fakes/cloudServer.mjs';
import { renderWithProviders } from '../../test/render';
import { installFakeLlm, type FakeLlm } from '../../test/fakeLlm';
import type { Answer } from '../../test/fakeBridge';
import { BUILT_IN_URL, quietConsole } from '../../test/cloudServer';
import { resetServerConfigCache } from '../../pipeline/serverConfig';
import { USER_NOTES_KEY } from '../settings/userNotes';
import { FileTranscribePage } from './FileTranscribePage';
import { FILE_SETTINGS_KEY, FILE_STATE_KEY } from './fileStorage';
import { buildFileScenePrompt, buildFileTranslationPrompt } from './filePrompts';

vi.setConfig({ testTimeout: 30_000 });
// A run goes through a real local server: give it time on a busy machine.
configure({ asyncUtilTimeout: 10_000 });

const TRANSCRIBE = '/api/v1/transcribe';
const TEXT = '大家好今天讲字幕';
const SEGMENTS = [
  { text: '大家好', start: 0, end: 1.001, speaker: 0 },
  { text: '  ', start: 1.001, end: 1.5 },
  { text: '今天讲字幕', start: 1.5, end: 3.25 },
];
const MEDIA = { audioCodec: 'mp3', durationMs: 65000, durationSecs: 65, fileSizeBytes: 3355443, fileSizeMb: 3.2, hasAudio: true, hasVideo: false };
// Any bytes do: the fake server's answer comes from `recognise`.
const EXTRACTED = {
  audioBase64: 'T2dnUw==',
  format: 'audio_ogg_opus',
  durationMs: 3250,
  isVideo: false,
  sourceFilename: 'clip.final.mp3',
  compressedSizeKb: 1.5,
  extractLatencyMs: 20,
};

let server: CloudServer;
let bridge: FakeLlm;

interface Setup {
  server?: Partial<CloudServerOptions>;
  script?: Record<string, Answer>;
  storage?: Record<string, unknown>;
  session?: Record<string, unknown>;
  reply?: (args: Record<string, unknown>) => string;
}

async function showPage(setup: Setup = {}) {
  server = await startCloudServer({ recognise: () => TEXT, segments: () => SEGMENTS, ...setup.server });
  bridge = await installFakeLlm({
    reply: setup.reply,
    config: { defaultControlPlaneUrl: BUILT_IN_URL, environmentControlPlaneUrl: server.url },
    script: {
      check_ffmpeg_status: { available: true, version: 'ffmpeg version 5.1' },
      get_file_media_info: MEDIA,
      extract_audio_compressed: EXTRACTED,
      ...setup.script,
    },
  });
  resetServerConfigCache();
  if (setup.session) window.sessionStorage.setItem(FILE_STATE_KEY, JSON.stringify(setup.session));
  const onGoToPromptSettings = vi.fn();
  const view = renderWithProviders(<FileTranscribePage onGoToPromptSettings={onGoToPromptSettings} />, { storage: setup.storage });
  await waitFor(() => expect(bridge.callsOf('check_ffmpeg_status')).toHaveLength(1));
  return { ...view, onGoToPromptSettings };
}

const drop = (...paths: string[]) => act(() => bridge.emit('window:file-drop', { paths }));
const option = (name: string) => document.querySelector(`[data-option="${name}"] input`) as HTMLInputElement;
const scenePill = (id: string) => document.querySelector(`[data-scene="${id}"]`) as HTMLButtonElement;
const startButton = () => screen.queryByText('开始转录');
const requestOptions = () => server.requestsTo(TRANSCRIBE)[0]!.body.options as Record<string, unknown>;
const rows = () => screen.queryAllByTestId('subtitle-text').map((r) => r.textContent);

async function dropAndRun(path = '/media/clip.final.mp3') {
  drop(path);
  await screen.findByText('clip.final.mp3');
  fireEvent.click(startButton()!);
  await screen.findByTestId('file-result');
}

beforeEach(() => {
  quietConsole();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await server?.stop();
});

describe('choosing a file', () => {
  it('takes the first dropped file whose extension is supported in any case, and shows what the probe told', async () => {
    await showPage();
    expect(screen.getByText('点击选择文件或拖拽到此处')).toBeTruthy();
    expect(startButton()).toBeNull();
    drop('/media/Talk.MP3', '/media/other.wav');
    expect(await screen.findByTestId('file-name')).toHaveProperty('textContent', 'Talk.MP3');
    await waitFor(() => expect(screen.getByTestId('file-details').textContent).toBe('音频 · 1:05 · 3.2 MB'));
    expect(bridge.callsOf('get_file_media_info')).toEqual([{ filePath: '/media/Talk.MP3' }]);
    expect(startButton()).toBeTruthy();
  });

  it.each([
    ['a PDF', '/docs/report.PDF', '不支持的文件格式: .pdf'],
    ['a path without a dot', '/Media/NoExt', '不支持的文件格式: ./media/noext'],
  ])('refuses %s with the exact text and keeps the chosen file', async (_name, path, message) => {
    await showPage();
    drop('/media/a.wav');
    await screen.findByText('a.wav');
    drop(path);
    expect((await screen.findByTestId('file-error')).textContent).toBe(message);
    expect(screen.getByTestId('file-name').textContent).toBe('a.wav');
    expect(bridge.callsOf('get_file_media_info')).toHaveLength(1);
  });

  it('falls back to a bare audio entry when the probe fails, and opens the dialog with the supported types', async () => {
    await showPage({
      script: {
        get_file_media_info: () => {
          throw '文件不存在: /x/y.mkv';
        },
        'plugin:dialog|open': '/x/y.mkv',
      },
    });
    fireEvent.click(screen.getByTestId('file-dropzone'));
    await waitFor(() => expect(screen.getByTestId('file-details').textContent).toBe('音频 ·'));
    expect(screen.getByTestId('file-name').textContent).toBe('y.mkv');
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([
      { filters: [{ name: '音视频文件', extensions: ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'aac', 'wma', 'mp4', 'mkv', 'avi', 'mov', 'webm', 'wmv', 'flv'] }] },
    ]);
  });

  it('shows the FFmpeg warning with this system\'s install command only when FFmpeg is known to be missing', async () => {
    await showPage({ script: { check_ffmpeg_status: { available: false, version: null } } });
    const warning = await screen.findByTestId('ffmpeg-warning');
    expect(warning.textContent).toBe('未检测到 FFmpeg处理非 WAV 格式文件需要安装 FFmpeg。安装命令: sudo apt install ffmpeg');
  });

  it('shows no FFmpeg warning when the check itself fails', async () => {
    await showPage({ script: { check_ffmpeg_status: () => Promise.reject('boom') } });
    await act(async () => {});
    expect(screen.queryByTestId('ffmpeg-warning')).toBeNull();
  });
});

describe('scenes and options', () => {
  it('moves the timestamp switch only on a user\'s choice of another scene', async () => {
    await showPage({ storage: { [FILE_SETTINGS_KEY]: { scene: 'subtitle', enableTimestamps: false } } });
    expect(scenePill('movie').getAttribute('aria-pressed')).toBe('true');
    expect(option('timestamps').checked).toBe(false);
    fireEvent.click(scenePill('movie'));
    expect(option('timestamps').checked).toBe(false);
    fireEvent.click(scenePill('meeting'));
    expect(option('timestamps').checked).toBe(false);
    fireEvent.click(scenePill('tutorial'));
    expect(option('timestamps').checked).toBe(true);
    fireEvent.click(option('timestamps'));
    fireEvent.click(scenePill('tutorial'));
    expect(option('timestamps').checked).toBe(false);
    expect(JSON.parse(window.localStorage.getItem(FILE_SETTINGS_KEY)!)).toEqual({
      scene: 'tutorial', enableAIOptimize: false, enableTranslate: false, translateTarget: '英语', enableTimestamps: false, useGlobalPrompt: false, keywords: '',
    });
  });

  it('ties the global prompt to AI optimisation and sums up the collapsed panel', async () => {
    const note = { id: 'n1', content: '保留英文术语', enabled: true, createdAt: 1 };
    const { onGoToPromptSettings } = await showPage({ storage: { [USER_NOTES_KEY]: [note], [FILE_SETTINGS_KEY]: { keywords: '索瓦内尔,字幕,时间轴测试' } } });
    expect(screen.getByTestId('prompt-summary').textContent).toBe('(13字)');
    fireEvent.click(screen.getByTestId('global-prompt'));
    expect(option('aiOptimize').checked).toBe(true);
    expect(screen.getByTestId('prompt-summary').textContent).toBe('(13字 · 全局提示词)');
    fireEvent.click(screen.getByText('编辑'));
    expect(onGoToPromptSettings).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('prompt-panel').getAttribute('data-expanded')).toBe('false');
    fireEvent.click(option('aiOptimize'));
    expect((screen.getByTestId('global-prompt') as HTMLInputElement).checked).toBe(false);
  });
});

describe('one run', () => {
  it('asks the server with the file options in cloud mode and lists the kept segments', async () => {
    const note = { id: 'n1', content: '保留英文术语', enabled: true, createdAt: 1 };
    await showPage({
      storage: {
        [USER_NOTES_KEY]: [note],
        [FILE_SETTINGS_KEY]: { scene: 'podcast', enableTranslate: true, translateTarget: '日语', enableTimestamps: true, useGlobalPrompt: true, keywords: '甲, 乙\n甲' },
      },
    });
    server.faults.delayMs = { [TRANSCRIBE]: 400 };
    drop('/media/clip.final.mp3');
    await screen.findByText('clip.final.mp3');
    fireEvent.click(startButton()!);
    await waitFor(() => expect(screen.getByTestId('file-stage').textContent).toBe('转录中...'));
    expect(screen.getByTestId('file-elapsed').textContent).toMatch(/^已用时 0:0\d$/);
    expect(startButton()).toBeNull();
    await screen.findByTestId('file-result');

    expect(bridge.callsOf('extract_audio_compressed')).toEqual([{ filePath: '/media/clip.final.mp3' }]);
    const body = server.requestsTo(TRANSCRIBE)[0]!.body;
    expect(body).toMatchObject({ audio_base64: EXTRACTED.audioBase64, format: 'audio_ogg_opus', sample_rate: 16000 });
    expect(requestOptions()).toEqual({
      language: 'auto',
      enable_vad: true,
      enable_punc: true,
      enable_filler_filter: true,
      enable_ai_optimize: true,
      return_timestamps: true,
      enable_diarization: false,
      input_source: 'file',
      style: 'standard',
      user_notes: '保留英文术语',
      hotwords: ['甲', '乙'],
      file_scene: 'podcast',
      has_timestamp: true,
      has_speaker_diarization: false,
      output_format: 'srt',
      enable_translate: true,
      translate_target: '日语',
    });
    expect(rows()).toEqual(['大家好', '今天讲字幕']);
    expect(screen.queryByTestId('file-progress')).toBeNull();
    expect(screen.getByTestId('file-latency').textContent).toMatch(/^(STT: \d+\.\ds · )?AI: 0\.0s$/);
  });

  it('sends no AI fields with both switches off, and shows the plain view when no timestamps were asked for', async () => {
    await showPage({ storage: { [FILE_SETTINGS_KEY]: { scene: 'movie', useGlobalPrompt: true } } });
    await dropAndRun();
    const o = requestOptions();
    expect(o).toMatchObject({ enable_ai_optimize: false, enable_translate: false, return_timestamps: false, hotwords: [] });
    for (const absent of ['style', 'file_scene', 'user_notes', 'translate_target', 'output_format', 'has_timestamp']) expect(o).not.toHaveProperty(absent);
    expect(screen.getByTestId('original-text').textContent).toBe(TEXT);
    expect(screen.queryByTestId('ai-text')).toBeNull();
    expect(screen.queryByTestId('subtitle-viewer')).toBeNull();
  });

  it.each<[string, Record<string, Answer>, Record<string, number>, string]>([
    [
      'the extraction fails',
      { extract_audio_compressed: () => Promise.reject('该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。') },
      {},
      '该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。',
    ],
    ['the server refuses the request', {}, { [TRANSCRIBE]: 503 }, 'HTTP 503'],
  ])('shows the error and no result when %s', async (_name, script, status, message) => {
    await showPage({ script });
    server.faults.status = status;
    drop('/media/a.mp3');
    await screen.findByText('a.mp3');
    fireEvent.click(startButton()!);
    expect((await screen.findByTestId('file-error')).textContent).toBe(message);
    expect(screen.queryByTestId('file-result')).toBeNull();
    expect(startButton()).toBeTruthy();
  });

  it('keeps the raw transcript with a warning when the local optimisation fails, and still translates', async () => {
    await showPage({
      storage: {
        sorvanel_app_settings: { aiProcessMode: 'local' },
        [FILE_SETTINGS_KEY]: { scene: 'meeting', enableAIOptimize: true, enableTranslate: true, translateTarget: '英语' },
      },
      reply: (a) => {
        if (String(a.systemPrompt ?? a.system_prompt ?? JSON.stringify(a)).includes('# Translation Rule')) return 'Hello everyone, today: subtitles.';
        throw '大模型调用失败: 401';
      },
    });
    await dropAndRun();
    expect(requestOptions()).toMatchObject({ enable_ai_optimize: false, enable_translate: false });
    expect(requestOptions()).not.toHaveProperty('file_scene');
    expect(bridge.llmCalls().map((a) => [a.mode, a.systemPrompt, a.userText])).toEqual([
      ['optimize', buildFileScenePrompt({ scene: 'meeting', hasTimestamp: false }), TEXT],
      ['translate', buildFileTranslationPrompt('英语'), TEXT],
    ]);
    expect(screen.getByTestId('original-text').textContent).toBe(TEXT);
    expect(screen.getByTestId('ai-text').textContent).toBe('Hello everyone, today: subtitles.');
    expect(screen.getByTestId('ai-warning').textContent).toBe('AI 优化失败，已保留原始转录：大模型调用失败: 401');
  });
});

describe('runs that are no longer current', () => {
  function deferredExtraction() {
    let resolve!: (v: unknown) => void;
    const pending = new Promise((r) => (resolve = r));
    return { answer: () => pending, resolve: () => resolve(EXTRACTED) };
  }

  it('never puts an old run\'s outcome on a newly chosen file', async () => {
    const extraction = deferredExtraction();
    await showPage({ script: { extract_audio_compressed: extraction.answer } });
    drop('/media/first.mp3');
    await screen.findByText('first.mp3');
    fireEvent.click(startButton()!);
    expect((await screen.findByTestId('file-stage')).textContent).toBe('提取音频中...');
    drop('/media/second.mp3');
    await screen.findByText('second.mp3');
    expect(screen.queryByTestId('file-progress')).toBeNull();
    await act(async () => extraction.resolve());
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(server.requestsTo(TRANSCRIBE)).toHaveLength(0);
    expect(screen.queryByTestId('file-result')).toBeNull();
    expect(screen.queryByTestId('file-error')).toBeNull();
    expect(startButton()).toBeTruthy();
  });

  it('drops the outcome of a run left behind by leaving the page, and restores the file as idle', async () => {
    const extraction = deferredExtraction();
    const { unmount } = await showPage({ script: { extract_audio_compressed: extraction.answer } });
    drop('/media/a.mp3');
    await screen.findByText('a.mp3');
    fireEvent.click(startButton()!);
    await screen.findByTestId('file-progress');
    unmount();
    await act(async () => extraction.resolve());
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(JSON.parse(window.sessionStorage.getItem(FILE_STATE_KEY)!)).toMatchObject({ selectedFile: '/media/a.mp3', result: null, stage: 'idle' });
    renderWithProviders(<FileTranscribePage onGoToPromptSettings={() => {}} />);
    expect(screen.getByTestId('file-name').textContent).toBe('a.mp3');
    expect(startButton()).toBeTruthy();
  });
});

describe('export', () => {
  it('proposes the AI-marked name and writes what the viewer shows', async () => {
    await showPage({
      script: { 'plugin:dialog|save': (a) => `/out/${String(a.defaultPath)}`, write_text_file: null },
      storage: { [FILE_SETTINGS_KEY]: { enableAIOptimize: true, enableTimestamps: true } },
      // The fake server's AI text is "优化(standard): " and the text: one line per kept segment.
      server: { recognise: () => '大家好\n今天讲字幕' },
    });
    await dropAndRun();
    fireEvent.click(screen.getByText('AI 优化字幕'));
    const shown = rows();
    expect(shown).toEqual(['优化(standard): 大家好', '今天讲字幕']);
    fireEvent.click(screen.getByText('导出 SRT'));
    await waitFor(() => expect(bridge.callsOf('write_text_file')).toHaveLength(1));
    expect(bridge.callsOf('plugin:dialog|save')).toEqual([
      { defaultPath: 'clip.final_AI优化.srt', filters: [{ name: 'SRT 字幕文件', extensions: ['srt'] }] },
    ]);
    const { path, content } = bridge.callsOf('write_text_file')[0] as { path: string; content: string };
    expect(path).toBe('/out/clip.final_AI优化.srt');
    const cueTexts = String(content)
      .trimEnd()
      .split('\n\n')
      .map((cue) => cue.split('\n')[2]!.replace(/^\[说话人\d+\] /, ''));
    expect(cueTexts).toEqual(shown);

    fireEvent.click(screen.getByText('原始字幕'));
    fireEvent.click(screen.getByText('导出 TXT'));
    await waitFor(() => expect(bridge.callsOf('write_text_file')).toHaveLength(2));
    expect(bridge.callsOf('plugin:dialog|save')[1]).toEqual({ defaultPath: 'clip.final.txt', filters: [{ name: '文本文件', extensions: ['txt'] }] });
    expect(bridge.callsOf('write_text_file')[1]).toEqual({ path: '/out/clip.final.txt', content: '[说话人1] 大家好\n今天讲字幕' });
  });

  it('writes nothing when the dialog is cancelled, and shows a failed write', async () => {
    await showPage({ script: { 'plugin:dialog|save': null, write_text_file: () => Promise.reject('写入文件失败: Permission denied') } });
    await dropAndRun();
    fireEvent.click(screen.getByText('📄 导出 TXT'));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(1));
    expect(bridge.callsOf('write_text_file')).toHaveLength(0);
    bridge.answer('plugin:dialog|save', '/out/x.txt');
    fireEvent.click(screen.getByText('📄 导出 TXT'));
    expect((await screen.findByTestId('file-error')).textContent).toBe('导出失败: 写入文件失败: Permission denied');
    expect(screen.getByTestId('file-result')).toBeTruthy();
  });
});
