import { describe, expect, it, vi } from 'vitest';
import { FILE_SETTINGS_KEY, FILE_STATE_KEY, fileOptionsFrom, loadFileTranscribeSettings, restoreFileState, saveFileState, type FileState } from './fileStorage';
import { SUPPORTED_EXTENSIONS } from './fileScenes';

const EMPTY: FileState = { selectedFile: null, fileInfo: null, result: null, stage: 'idle' };
const INFO = { name: 'a.mp3', durationMs: 5000, durationSecs: 5, hasAudio: true, hasVideo: false, audioCodec: 'mp3', fileSizeBytes: 1000, fileSizeMb: 0.001 };
const RESULT = {
  originalText: '你好',
  optimizedText: null,
  durationMs: 5000,
  sttLatencyMs: 300,
  aiLatencyMs: null,
  isVideo: false,
  sourceFilename: 'a.mp3',
  hasTimestamps: true,
  segments: [{ text: '你好', start: 0, end: 1, speaker: null }],
};

describe('stored file options', () => {
  it.each([
    ['subtitle', 'movie'],
    ['interview', 'podcast'],
    ['custom', 'custom'],
    ['meeting', 'meeting'],
    ['karaoke', 'general'],
  ])('a stored scene %j loads as %j', (stored, scene) => {
    window.localStorage.setItem(FILE_SETTINGS_KEY, JSON.stringify({ scene: stored, enableAIOptimize: true }));
    expect(loadFileTranscribeSettings()).toEqual({ scene, enableAIOptimize: true });
  });

  it('return a record without a scene as it is, and nothing for a missing or unreadable value', () => {
    expect(loadFileTranscribeSettings()).toBeNull();
    window.localStorage.setItem(FILE_SETTINGS_KEY, JSON.stringify({ keywords: 'a,b' }));
    expect(loadFileTranscribeSettings()).toEqual({ keywords: 'a,b' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem(FILE_SETTINGS_KEY, '{oops');
    expect(loadFileTranscribeSettings()).toBeNull();
    expect(warn).toHaveBeenCalledWith('读取保存设置失败:', expect.any(SyntaxError));
  });

  it.each([
    ['nothing stored', null, '日语', { scene: 'general', enableAIOptimize: false, enableTranslate: false, translateTarget: '日语', enableTimestamps: false, useGlobalPrompt: false, keywords: '' }],
    [
      'values of the wrong type',
      { scene: 7, enableAIOptimize: 'yes', enableTranslate: 1, translateTarget: 5, enableTimestamps: null, useGlobalPrompt: {}, keywords: ['x'], customUserNotes: '旧热词' },
      42,
      { scene: 'general', enableAIOptimize: false, enableTranslate: false, translateTarget: '英语', enableTimestamps: false, useGlobalPrompt: false, keywords: '旧热词' },
    ],
    [
      'values of the right type',
      { scene: 'music', enableAIOptimize: true, enableTranslate: true, translateTarget: '法语', enableTimestamps: true, useGlobalPrompt: true, keywords: 'k', customUserNotes: 'old' },
      '日语',
      { scene: 'music', enableAIOptimize: true, enableTranslate: true, translateTarget: '法语', enableTimestamps: true, useGlobalPrompt: true, keywords: 'k' },
    ],
  ])('start from %s', (_name, stored, appTarget, options) => {
    expect(fileOptionsFrom(stored, appTarget)).toEqual(options);
  });
});

describe('the session file state', () => {
  it('comes back with a running stage as idle', () => {
    saveFileState({ selectedFile: '/m/a.mp3', fileInfo: INFO, result: RESULT, stage: 'transcribing' });
    expect(JSON.parse(window.sessionStorage.getItem(FILE_STATE_KEY)!).stage).toBe('idle');
    window.sessionStorage.setItem(FILE_STATE_KEY, JSON.stringify({ selectedFile: '/m/a.mp3', fileInfo: INFO, result: RESULT, stage: 'optimizing' }));
    expect(restoreFileState(EMPTY)).toEqual({ selectedFile: '/m/a.mp3', fileInfo: INFO, result: RESULT, stage: 'idle' });
  });

  it.each([
    ['values of the wrong type', { selectedFile: 5, fileInfo: { name: 'x' }, result: { ...RESULT, segments: [{ text: 1 }] }, stage: 'flying' }],
    ['empty values', { selectedFile: '', fileInfo: null, result: null, stage: '' }],
    ['not an object', [1, 2]],
  ])('keeps the initial values for %s', (_name, stored) => {
    window.sessionStorage.setItem(FILE_STATE_KEY, JSON.stringify(stored));
    expect(restoreFileState(EMPTY)).toEqual(EMPTY);
  });

  it('keeps the initial values when the text is unreadable, with a console line', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.sessionStorage.setItem(FILE_STATE_KEY, 'nope');
    expect(restoreFileState(EMPTY)).toEqual(EMPTY);
    expect(warn).toHaveBeenCalledWith('恢复文件转录状态失败:', expect.any(SyntaxError));
  });
});

it('supports the fourteen extensions of the core, audio first', () => {
  expect(SUPPORTED_EXTENSIONS).toEqual(['mp3', 'wav', 'm4a', 'flac', 'ogg', 'aac', 'wma', 'mp4', 'mkv', 'avi', 'mov', 'webm', 'wmv', 'flv']);
});
