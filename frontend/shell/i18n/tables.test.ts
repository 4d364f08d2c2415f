import { describe, expect, it } from 'vitest';
import zhCN from './locales/zh-CN';
import enUS from './locales/en-US';

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'string' ? [[prefix + k, v] as [string, string]] : flatten(v, `${prefix}${k}.`),
  );
}

const zh = flatten(zhCN as Tree);
const en = flatten(enUS as Tree);
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]))].sort();

const NAMESPACES: [string, number][] = [
  ['common', 8],
  ['announcement', 2],
  ['update', 6],
  ['titlebar', 4],
  ['nav', 7],
  ['language', 4],
  ['status', 6],
  ['home', 51],
  ['themeSettings', 7],
  ['settingsTabs', 7],
  ['hotkeySettings', 59],
  ['profileSettings', 12],
  ['history', 36],
  ['stylePage', 33],
  ['helpPage', 23],
  ['fileTranscribe', 36],
  ['serverSettings', 21],
  ['llmSettings', 54],
  ['asrSelector', 14],
  ['asrLanguages', 21],
  ['llmProviders', 11],
  ['keywords', 9],
  ['promptPanel', 4],
  ['subtitleViewer', 5],
  ['fileScenes', 12],
  ['llmRegions', 6],
  ['skins', 3],
  ['fontPresets', 10],
  ['industryData', 40],
  ['industryPage', 14],
  ['dataSettings', 30],
  ['promptSettings', 19],
];

describe('text tables', () => {
  it('hold the same 574 keys in the same order', () => {
    expect(zh).toHaveLength(574);
    expect(en.map(([k]) => k)).toEqual(zh.map(([k]) => k));
  });

  it('group the keys into the 32 namespaces in order, each with its number of keys', () => {
    const counts = new Map<string, number>();
    for (const [k] of zh) counts.set(k.split('.')[0]!, (counts.get(k.split('.')[0]!) ?? 0) + 1);
    expect([...counts.entries()]).toEqual(NAMESPACES);
  });

  it('use the same placeholders for every key in both languages', () => {
    const enByKey = new Map(en);
    const mismatched = zh.filter(([k, text]) => placeholders(text).join() !== placeholders(enByKey.get(k)!).join());
    expect(mismatched).toEqual([]);
    const names = new Set(zh.flatMap(([, t]) => placeholders(t)));
    expect([...names].sort()).toEqual(
      ['count', 'current', 'days', 'delay', 'duration', 'enabled', 'error', 'hotkey', 'hour', 'key', 'label', 'latest', 'min', 'node', 'provider', 'seconds', 'sec', 'style', 'time', 'total'].sort(),
    );
  });

  it('hold no Chinese characters in English, and only three texts are the same in both', () => {
    const cjk = /[\u2e80-\u2fdf\u3000-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]/;
    expect(en.filter(([, t]) => cjk.test(t))).toEqual([]);
    const zhByKey = new Map(zh);
    expect(en.filter(([k, t]) => zhByKey.get(k) === t).map(([k]) => k)).toEqual([
      'home.time.ai',
      'fontPresets.segoe',
      'fontPresets.consolas',
    ]);
  });

  it('have no empty text', () => {
    expect([...zh, ...en].filter(([, t]) => t.trim() === '')).toEqual([]);
  });
});
