// Mounts the recorder hook inside the real program's page for end-to-end runs (the main window
// does not call it yet): a hidden React root under the settings provider, driven from the test
// through `window.__recorder`, with everything the hook reports collected for the test to read.
import { createRoot } from 'react-dom/client';
import { SettingsProvider } from '../shell/settings/SettingsProvider';
import { loadServerConfig } from '../pipeline/serverConfig';
import { useRecorder, type RecorderOptions, type RecorderResult } from '../pipeline/useRecorder';
import type { TranscriptionResult } from '../pipeline/transcribeRecording';

interface Reports {
  notices: [string, string][];
  logs: string[];
  errors: string[];
  results: TranscriptionResult[];
}

export interface RecorderProbe {
  toggle(): Promise<void>;
  cancel(): Promise<void>;
  state(): { isRecording: boolean; isTranscribing: boolean; elapsedMs: number };
  /** What the hook reported since the last call, then forgotten. */
  take(): Reports;
  peek(): Reports;
}

declare global {
  interface Window {
    __recorder?: RecorderProbe;
  }
}

export async function mountRecorder(options: RecorderOptions): Promise<boolean> {
  await loadServerConfig();
  const reports: Reports = { notices: [], logs: [], errors: [], results: [] };
  let hook: RecorderResult | null = null;

  function Probe() {
    hook = useRecorder({
      ...options,
      onNotice: (type, message) => reports.notices.push([type, message]),
      onLog: (line) => reports.logs.push(line),
      onError: (text) => reports.errors.push(text),
      onTranscribeComplete: (result) => void reports.results.push(result),
    });
    return null;
  }

  const host = document.createElement('div');
  host.hidden = true;
  document.body.appendChild(host);
  createRoot(host).render(
    <SettingsProvider>
      <Probe />
    </SettingsProvider>,
  );
  const current = () => {
    if (!hook) throw new Error('recorder not rendered yet');
    return hook;
  };
  window.__recorder = {
    toggle: () => current().toggleRecording(),
    cancel: () => current().cancelRecording(),
    state: () => ({
      isRecording: current().isRecording,
      isTranscribing: current().isTranscribing,
      elapsedMs: current().recordingElapsedMs,
    }),
    peek: () => JSON.parse(JSON.stringify(reports)) as Reports,
    take() {
      const copy = this.peek();
      reports.notices.length = 0;
      reports.logs.length = 0;
      reports.errors.length = 0;
      reports.results.length = 0;
      return copy;
    },
  };
  return true;
}
