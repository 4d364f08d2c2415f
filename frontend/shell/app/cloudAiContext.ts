// What the server's AI step is told about the user: the writing style, the industries and the
// user's own notes. Local AI gathers style and industries itself, so only the notes go there.
import { getCustomTermsNote, getIndustrySelections } from '../../pages/industry/industryConfig';
import { getEnabledUserNotes } from '../../pages/settings/userNotes';
import { formatIndustries } from '../../pipeline/promptBuilder';
import { mapStylePreset } from '../../pipeline/useTranscriptionHandler';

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
  /** The industries as one text, "" when none are chosen. */
  industries: string;
}

export function buildCloudAiContext({ aiProcessMode, stylePreset, noteContents, customTermsNote, industries }: CloudAiInputs): CloudAiContext {
  const notes = customTermsNote ? [...noteContents, customTermsNote] : [...noteContents];
  const joined = notes.join('\n');
  const userNotes = joined === '' ? undefined : joined;
  if (aiProcessMode !== 'cloud') return { userNotes };
  return { style: mapStylePreset(stylePreset), industries: industries || undefined, userNotes };
}

/** The context from the stored notes and industry vocabulary as they are now. */
export function readCloudAiContext(aiProcessMode: string, stylePreset: string): CloudAiContext {
  const selections = getIndustrySelections();
  return buildCloudAiContext({
    aiProcessMode,
    stylePreset,
    noteContents: getEnabledUserNotes().map((n) => n.content),
    customTermsNote: getCustomTermsNote(),
    industries: selections ? formatIndustries(selections) : '',
  });
}
