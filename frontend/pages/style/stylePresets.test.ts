import { describe, expect, it } from 'vitest';
import { i18n } from '../../shell/i18n';
import { STYLE_EXAMPLES, isPresetAvailable, previewKey } from './stylePresets';

describe('style presets', () => {
  it.each([
    ['standard', false, true],
    ['standard', true, true],
    ['minimal', false, false],
    ['minimal', true, true],
    ['minutes', false, false],
    ['qna', true, true],
    ['unknown', true, true],
    ['unknown', false, false],
  ])('%s with the AI step %s is available: %s', (preset, aiActive, available) => {
    expect(isPresetAvailable(preset, aiActive)).toBe(available);
  });

  it.each([
    ['standard', 'actions', 'stylePage.example1.standard', 'stylePage.example2.standard'],
    ['minimal', 'structured', 'stylePage.example1.minimal', 'stylePage.example2.minimal'],
    ['minutes', 'actions', 'stylePage.example1.actions', 'stylePage.example2.actions'],
    ['minutes', 'structured', 'stylePage.example1.structured', 'stylePage.example2.structured'],
    ['minutes', 'timeline', 'stylePage.noOutput', 'stylePage.noOutput'],
    ['qna', 'structured', 'stylePage.qnaPreview', 'stylePage.qnaPreview2'],
    ['poem', 'actions', 'stylePage.noOutput', 'stylePage.noOutput'],
    ['toString', 'actions', 'stylePage.noOutput', 'stylePage.noOutput'],
  ])('%s / %s previews as %s and %s', (preset, template, first, second) => {
    expect(STYLE_EXAMPLES.map((ex) => previewKey(ex, preset, template))).toEqual([first, second]);
  });

  it('every key of the examples has a text in both languages, bananas spelt right', () => {
    const keys = STYLE_EXAMPLES.flatMap((ex) => [ex.nameKey, ex.inputKey, ...Object.values(ex.outputs), ...Object.values(ex.work)]);
    for (const lng of ['zh-CN', 'en-US']) {
      const t = i18n.getFixedT(lng);
      for (const key of keys) expect(t(key), `${lng} ${key}`).not.toBe(key);
    }
    const zh = i18n.getFixedT('zh-CN');
    for (const k of ['input', 'standard', 'minimal', 'actions', 'structured']) {
      expect(zh(`stylePage.example2.${k}`)).not.toContain('香葉');
      expect(zh(`stylePage.example2.${k}`)).toContain('香蕉');
    }
  });
});
