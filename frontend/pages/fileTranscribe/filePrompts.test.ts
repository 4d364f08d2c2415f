import { describe, expect, it } from 'vitest';
import customPrompt from './fixtures/prompt-custom.txt?raw';
import moviePrompt from './fixtures/prompt-movie-timestamps.txt?raw';
import { FILE_SCENES } from './fileScenes';
import { SCENE_PROMPTS, buildFileScenePrompt, buildFileTranslationPrompt } from './filePrompts';

describe('file scene prompts', () => {
  it.each([
    ['custom without timestamps', { scene: 'custom', hasTimestamp: false }, customPrompt],
    ['movie with timestamps', { scene: 'movie', hasTimestamp: true }, moviePrompt],
  ])('%s is the golden text byte for byte', (_name, args, golden) => {
    expect(buildFileScenePrompt(args)).toBe(golden);
  });

  it('put the scene block between the base rules and the timestamp rule', () => {
    const general = buildFileScenePrompt({ scene: 'general', hasTimestamp: false });
    expect(general).toBe(`${customPrompt}\n\n${SCENE_PROMPTS.general}`);
    expect(general).not.toContain('# Timestamp Rule');
    expect(buildFileScenePrompt({ scene: 'custom', hasTimestamp: true })).toMatch(/^# 指令优先级声明[\s\S]*\n\n# Timestamp Rule\n/);
  });

  it('state in every scene block the cleaning level of its scene', () => {
    expect(Object.keys(SCENE_PROMPTS)).toEqual(FILE_SCENES.map((s) => s.id));
    for (const s of FILE_SCENES) {
      expect(SCENE_PROMPTS[s.id]).toContain(`# Scene: ${s.label}\n`);
      expect(SCENE_PROMPTS[s.id]).toContain(`## 净化等级：Level ${s.cleaningLevel} (`);
    }
  });

  it('name the target language in the translation prompt and keep its tag rules', () => {
    const prompt = buildFileTranslationPrompt('英语');
    expect(prompt).toContain('当前任务：完成上述转录优化后，将内容翻译为 英语。');
    expect(prompt).not.toContain('{{targetLanguage}}');
    for (const heading of ['# Translation Rule', '## 1. 翻译原则', '## 2. 保留原文规则 (Zero-Translation List)', '## 3. 格式继承 (Metadata Integrity)', '## 4. 示例']) {
      expect(prompt).toContain(`\n${heading}\n`.replace(/^\n# /, '# '));
    }
    expect(prompt.indexOf('## 1.')).toBeLessThan(prompt.indexOf('## 2.'));
    expect(prompt.indexOf('## 3.')).toBeLessThan(prompt.indexOf('## 4.'));
    expect(prompt).toMatch(/\[00:05:20\] \[说话人 2\]：.*\n\n输出：\n\[00:05:20\] \[说话人 2\]: /);
  });
});
