// What the cloud AI step is told about the user: the writing style, the industries and the
// user's own notes. Local AI gathers its own style and industries, so only the notes go there.

export const CUSTOM_TERMS_NOTE_ID = '__industry__';

export interface CloudAiContext {
  style?: string;
  industries?: string;
  userNotes?: string;
}

export interface CloudAiInputs {
  aiProcessMode: string;
  stylePreset: string;
  /** The contents of the enabled user notes, in order. */
  noteContents: readonly string[];
  /** The custom-terms note, "" when there are no custom terms. */
  customTermsNote: string;
  /** The industries as one text, absent when none are chosen. */
  industries?: string;
}

/** The preset's name as the server's prompt styles know it. */
export function promptStyleOf(preset: string): string {
  if (preset === 'minutes') return 'work';
  if (preset === 'qna') return 'qa';
  return preset;
}

export function buildCloudAiContext({ aiProcessMode, stylePreset, noteContents, customTermsNote, industries }: CloudAiInputs): CloudAiContext {
  const notes = customTermsNote ? [...noteContents, customTermsNote] : [...noteContents];
  const joined = notes.join('\n');
  const userNotes = joined === '' ? undefined : joined;
  if (aiProcessMode !== 'cloud') return { userNotes };
  return { style: promptStyleOf(stylePreset), industries: industries || undefined, userNotes };
}
