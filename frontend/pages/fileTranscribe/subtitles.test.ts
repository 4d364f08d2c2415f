import { describe, expect, it } from 'vitest';
import type { FileTranscribeResult } from './fileScenes';
import {
  SrtExport,
  TxtExport,
  aiLines,
  exportFileName,
  formatDurationShort,
  formatMinutesSeconds,
  formatSegmentsForAi,
  formatSrtTime,
  parseSrtCues,
  parseSrtTime,
  shownSubtitles,
} from './subtitles';

describe('time formats', () => {
  it.each([
    [0, '00:00:00,000'],
    [1.001, '00:00:01,001'],
    [3.456, '00:00:03,456'],
    [3723.5, '01:02:03,500'],
    [59.9996, '00:01:00,000'],
    [360000, '100:00:00,000'],
    [NaN, '00:00:00,000'],
    [-1, '00:00:00,000'],
    [Infinity, '00:00:00,000'],
  ])('formatSrtTime(%s) is %s', (t, text) => {
    expect(formatSrtTime(t)).toBe(text);
  });

  it.each([
    [75.9, '01:15'],
    [3725, '62:05'],
    [0, '00:00'],
    [-3, '00:00'],
    [NaN, '00:00'],
  ])('formatMinutesSeconds(%s) is %s', (t, text) => {
    expect(formatMinutesSeconds(t)).toBe(text);
  });

  it.each([
    [65000, '1:05'],
    [3600000, '60:00'],
    [999, '0:00'],
    [NaN, '0:00'],
  ])('formatDurationShort(%s) is %s', (ms, text) => {
    expect(formatDurationShort(ms)).toBe(text);
  });

  it.each([
    ['00:01:02,500', 62.5],
    ['01:00:00.250', 3600.25],
    ['1:02', 0],
    ['', 0],
    ['aa:bb:cc,ddd', 0],
  ])('parseSrtTime(%j) is %s', (text, seconds) => {
    expect(parseSrtTime(text)).toBe(seconds);
  });
});

describe('parseSrtCues', () => {
  it.each<[string, string, { start: number; end: number; text: string }[]]>([
    ['empty text', '', []],
    ['plain text', '今天天气很好。\n我们去公园。', []],
    ['lines that begin with a bracketed time', '[00:01] 你好\n[00:05] 再见', []],
    [
      'two cues, Windows line ends, two-line text keeps its first line',
      '1\r\n00:00:01,000 --> 00:00:02,500\r\n第一行\r\n第二行\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n  乙  \r\n',
      [
        { start: 1, end: 2.5, text: '第一行' },
        { start: 3, end: 4, text: '乙' },
      ],
    ],
    ['points before the milliseconds, no blanks around the arrow', '1\n00:00:01.000-->00:00:02.500\nHi', [{ start: 1, end: 2.5, text: 'Hi' }]],
    ['blank lines between the parts, blanks after the number', '\n7  \n\n00:01:00,000 --> 00:01:01,000\n\nText', [{ start: 60, end: 61, text: 'Text' }]],
    ['one-digit hours', '1\n0:00:01,000 --> 0:00:02,000\nHi', []],
    [
      'a cue without text is dropped, the next one still read',
      '1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB',
      [{ start: 3, end: 4, text: 'B' }],
    ],
  ])('%s', (_name, text, cues) => {
    expect(parseSrtCues(text)).toEqual(cues);
  });
});

describe('segments handed to the model', () => {
  it('write the start time and the speaker counted from 1', () => {
    expect(
      formatSegmentsForAi([
        { text: '大家好', start: 75.4, end: 78, speaker: 0 },
        { text: ' 开始吧', start: 3725, end: 3726, speaker: null },
      ]),
    ).toBe('[01:15] [说话人 1] 大家好\n[62:05]  开始吧');
  });

  it.each([
    ['[01:15] [说话人 1] 大家好', '大家好'],
    ['[00:05:20] [说话人 2]：我们下周发布。', '我们下周发布。'],
    ['[说话人 3]: Hello ', 'Hello '],
    ['[00:01] [00:02] 重复的时间', '重复的时间'],
    ['[听不清] 后面的话', '[听不清] 后面的话'],
    ['说话人 1 没有括号', '说话人 1 没有括号'],
  ])('an AI line %j is read as %j', (line, text) => {
    expect(aiLines(line)).toEqual([text]);
  });

  it('drops AI lines that are blank or only tags', () => {
    expect(aiLines('甲\n\n   \n[00:03] [说话人 1]\n乙')).toEqual(['甲', '乙']);
  });
});

const segments = [
  { text: '大家好', start: 0, end: 1.001, speaker: 0 },
  { text: '今天讲字幕', start: 1.5, end: 3723.5, speaker: null },
  { text: '谢谢', start: 3723.5, end: 3725, speaker: 1 },
];

function result(over: Partial<FileTranscribeResult> = {}): FileTranscribeResult {
  return {
    originalText: '大家好今天讲字幕谢谢',
    optimizedText: null,
    durationMs: 3725000,
    sttLatencyMs: 1200,
    aiLatencyMs: null,
    isVideo: false,
    sourceFilename: 'clip.mp3',
    hasTimestamps: true,
    segments,
    ...over,
  };
}

const PLAIN_SRT =
  '1\n00:00:00,000 --> 00:00:01,001\n[说话人1] 大家好\n\n' +
  '2\n00:00:01,500 --> 01:02:03,500\n今天讲字幕\n\n' +
  '3\n01:02:03,500 --> 01:02:05,000\n[说话人2] 谢谢\n';
const PLAIN_TXT = '[说话人1] 大家好\n今天讲字幕\n[说话人2] 谢谢';

describe('SrtExport and TxtExport', () => {
  it.each<[string, Partial<FileTranscribeResult>, boolean, string, string]>([
    ['segments with and without speakers', {}, false, PLAIN_SRT, PLAIN_TXT],
    ['AI text present but not chosen', { optimizedText: '甲\n乙\n丙' }, false, PLAIN_SRT, PLAIN_TXT],
    ['AI chosen without an AI text', { optimizedText: null }, true, PLAIN_SRT, PLAIN_TXT],
    ['AI chosen, AI text "无"', { optimizedText: '无' }, true, PLAIN_SRT, PLAIN_TXT],
    ['AI chosen, fewer AI lines than segments', { optimizedText: '大家好！\n\n今天讲字幕。' }, true, PLAIN_SRT, PLAIN_TXT],
    ['AI chosen, more AI lines than segments', { optimizedText: '一\n二\n三\n四' }, true, PLAIN_SRT, PLAIN_TXT],
    [
      'AI chosen, one tagged AI line per segment',
      { optimizedText: '[00:00] [说话人 1] 大家好！\n\n[00:01] 今天讲讲字幕。\n[62:03] [说话人 2] 谢谢大家。' },
      true,
      '1\n00:00:00,000 --> 00:00:01,001\n[说话人1] 大家好！\n\n' +
        '2\n00:00:01,500 --> 01:02:03,500\n今天讲讲字幕。\n\n' +
        '3\n01:02:03,500 --> 01:02:05,000\n[说话人2] 谢谢大家。\n',
      '[说话人1] 大家好！\n今天讲讲字幕。\n[说话人2] 谢谢大家。',
    ],
    [
      'AI chosen, AI text in SRT form: its cues, never its numbers or time lines as text',
      { optimizedText: '1\n00:00:00,000 --> 00:00:02,000\nHello everyone.\n\n2\n00:00:02,000 --> 00:00:05,250\nThanks.\n' },
      true,
      '1\n00:00:00,000 --> 00:00:02,000\nHello everyone.\n\n2\n00:00:02,000 --> 00:00:05,250\nThanks.\n',
      'Hello everyone.\nThanks.',
    ],
  ])('%s', (_name, over, showOptimized, srt, txt) => {
    const r = result(over);
    expect(SrtExport(r, showOptimized)).toBe(srt);
    expect(TxtExport(r, showOptimized)).toBe(txt);
  });

  it('export the list the viewer shows', () => {
    const r = result({ optimizedText: '[00:00] [说话人 1] 甲\n[00:01] 乙\n[62:03] [说话人 2] 丙' });
    expect(shownSubtitles(r, true).map((s) => [s.text, s.speaker])).toEqual([
      ['甲', 0],
      ['乙', null],
      ['丙', 1],
    ]);
    expect(TxtExport(r, true)).toBe('[说话人1] 甲\n乙\n[说话人2] 丙');
  });

  it.each<[string, Partial<FileTranscribeResult>, boolean, string]>([
    ['the AI text when there is one', { optimizedText: '优化后。' }, false, '优化后。'],
    ['the recognised text when the AI text is empty', { optimizedText: '' }, true, '大家好今天讲字幕谢谢'],
    ['the recognised text when the AI text is "无"', { optimizedText: ' 无 ' }, true, '大家好今天讲字幕谢谢'],
  ])('TxtExport without segments gives %s', (_name, over, showOptimized, txt) => {
    expect(TxtExport(result({ ...over, segments: [], hasTimestamps: false }), showOptimized)).toBe(txt);
    expect(TxtExport(result({ ...over, segments: null, hasTimestamps: false }), showOptimized)).toBe(txt);
  });
});

describe('exportFileName', () => {
  it.each<[string | undefined, 'srt' | 'txt', boolean, string]>([
    ['clip.final.mp4', 'srt', true, 'clip.final_AI优化.srt'],
    ['clip.final.mp4', 'txt', false, 'clip.final.txt'],
    ['录音', 'txt', false, '录音.txt'],
    ['.mp3', 'srt', false, 'transcription.srt'],
    [undefined, 'txt', true, 'transcription_AI优化.txt'],
  ])('%s as %s (AI %s) is %s', (name, type, ai, expected) => {
    expect(exportFileName(name, type, ai)).toBe(expected);
  });
});
