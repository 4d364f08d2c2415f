// The writing-style presets, the work templates and the worked examples of the style page, by
// text key.

export interface StylePresetInfo {
  id: string;
  labelKey: string;
  descKey: string;
  needsAi: boolean;
}

export const STYLE_PRESETS: readonly StylePresetInfo[] = [
  { id: 'standard', labelKey: 'stylePage.standard', descKey: 'stylePage.standardDesc', needsAi: false },
  { id: 'minimal', labelKey: 'stylePage.minimal', descKey: 'stylePage.minimalDesc', needsAi: true },
  { id: 'minutes', labelKey: 'stylePage.work', descKey: 'stylePage.workDesc', needsAi: true },
  { id: 'qna', labelKey: 'stylePage.qna', descKey: 'stylePage.qnaDesc', needsAi: true },
];

export const WORK_TEMPLATES: readonly { id: string; labelKey: string }[] = [
  { id: 'actions', labelKey: 'stylePage.bulletPoints' },
  { id: 'structured', labelKey: 'stylePage.structuredSummary' },
];

/** The preset whose output the work templates shape. */
export const WORK_PRESET = 'minutes';

export interface StyleExample {
  nameKey: string;
  inputKey: string;
  /** Output key by preset id; the work preset's by template id in `work`. */
  outputs: Record<string, string>;
  work: Record<string, string>;
}

const example = (n: number, nameKey: string, qnaKey: string): StyleExample => ({
  nameKey,
  inputKey: `stylePage.example${n}.input`,
  outputs: { standard: `stylePage.example${n}.standard`, minimal: `stylePage.example${n}.minimal`, qna: qnaKey },
  work: { actions: `stylePage.example${n}.actions`, structured: `stylePage.example${n}.structured` },
});

export const STYLE_EXAMPLES: readonly StyleExample[] = [
  example(1, 'stylePage.exampleMeeting', 'stylePage.qnaPreview'),
  example(2, 'stylePage.exampleDaily', 'stylePage.qnaPreview2'),
];

export const NO_OUTPUT_KEY = 'stylePage.noOutput';

const own = (table: Record<string, string>, id: string) => (Object.prototype.hasOwnProperty.call(table, id) ? table[id] : undefined);

/** Only the standard style works without the AI step. */
export function isPresetAvailable(preset: string, aiActive: boolean): boolean {
  return preset === 'standard' || aiActive;
}

/** The text key of an example's preview for a stored preset and template; `noOutput` for one outside the tables. */
export function previewKey(ex: StyleExample, preset: string, workTemplate: string): string {
  const key = preset === WORK_PRESET ? own(ex.work, workTemplate) : own(ex.outputs, preset);
  return key ?? NO_OUTPUT_KEY;
}
