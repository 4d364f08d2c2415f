// The custom translation language: any language name the user types, with suggestions.

export interface SuggestionGroup {
  category: string;
  items: readonly string[];
}

export const CUSTOM_LANGUAGE_SUGGESTIONS: readonly SuggestionGroup[] = [
  { category: '方言', items: ['粤语', '闽南语', '吴语', '客家话', '四川话', '上海话', '广东话', '湖南话'] },
  { category: '古语', items: ['文言文', '古英语', '拉丁语', '古希腊语'] },
  { category: '小语种', items: ['世界语', '梵语', '藏语', '维吾尔语', '壮语', '蒙古语', '满语'] },
  { category: '其他', items: ['Romanian', 'Catalan', 'Welsh', 'Basque', 'Esperanto'] },
];

/** The longest custom language name, in characters (code points). */
export const CUSTOM_LANGUAGE_MAX_CHARS = 40;

export type CustomLanguageProblem = 'blank' | 'multiline' | 'tooLong';

// Every character that starts a new line somewhere: line feed, carriage return, the vertical
// tab and form feed, next line, and the Unicode line and paragraph separators.
const LINE_BREAK = /[\n\r\v\f\u0085\u2028\u2029]/;

/**
 * Why a typed name cannot be confirmed, or null when it can. The name goes verbatim into the
 * request and the model prompt, so it must be one short line; blanks around it do not count.
 */
export function customLanguageProblem(text: string): CustomLanguageProblem | null {
  const trimmed = text.trim();
  if (trimmed === '') return 'blank';
  if (LINE_BREAK.test(trimmed)) return 'multiline';
  if (Array.from(trimmed).length > CUSTOM_LANGUAGE_MAX_CHARS) return 'tooLong';
  return null;
}
