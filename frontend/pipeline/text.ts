// Text helpers shared by the pipeline's modules.

const EDGE_WHITESPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

/** The text without white space at either end: every Unicode white-space character and line break. */
export function trimUnicodeWhitespace(text: string): string {
  return text.replace(EDGE_WHITESPACE, '');
}
