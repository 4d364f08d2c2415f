// The system prompts of the file transcription's local AI step: one to clean up the transcript
// of a scene, one to translate it. Hotwords and prompt notes are not part of either.
import {
  PROMPT_BASE_RULES,
  PROMPT_PRIORITY_BLOCK,
  PROMPT_TIMESTAMP_RULE,
  PROMPT_TRANSLATION_RULE,
  SCENE_PROMPTS,
} from './filePromptTexts';

export { PROMPT_BASE_RULES, PROMPT_PRIORITY_BLOCK, PROMPT_TIMESTAMP_RULE, PROMPT_TRANSLATION_RULE, SCENE_PROMPTS };

/** The optimisation prompt: priorities, base rules, the scene's block, and the timestamp rule when asked. */
export function buildFileScenePrompt({ scene, hasTimestamp }: { scene: string; hasTimestamp: boolean }): string {
  const blocks = [PROMPT_PRIORITY_BLOCK, PROMPT_BASE_RULES];
  const sceneText = Object.prototype.hasOwnProperty.call(SCENE_PROMPTS, scene) ? SCENE_PROMPTS[scene] : undefined;
  if (sceneText) blocks.push(sceneText);
  if (hasTimestamp) blocks.push(PROMPT_TIMESTAMP_RULE);
  return blocks.join('\n\n');
}

/** The translation prompt for a target language named as the user chose it (e.g. "英语"). */
export function buildFileTranslationPrompt(targetLanguage: string): string {
  return PROMPT_TRANSLATION_RULE.split('{{targetLanguage}}').join(targetLanguage);
}
