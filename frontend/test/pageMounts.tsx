// Components shown over the running page by end-to-end runs, for those whose screen does not
// exist yet. Built into a probe bundle (e2e/lib/pageProbe.mjs), never into the app.
import { createRoot } from 'react-dom/client';
import { AsrLanguagePicker } from '../pages/components/AsrLanguagePicker';

declare global {
  interface Window {
    /** What the last picker shown by `showAsrLanguagePicker` did: the code confirmed, and whether it closed. */
    __pickerOutcome?: { changed: string | null; closed: boolean };
  }
}

/** Shows the recognition language picker on `value` until it asks to close. */
export function showAsrLanguagePicker(value: string): void {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  window.__pickerOutcome = { changed: null, closed: false };
  root.render(
    <AsrLanguagePicker
      value={value}
      onChange={(code) => {
        window.__pickerOutcome = { changed: code, closed: false };
      }}
      onClose={() => {
        window.__pickerOutcome = { ...window.__pickerOutcome!, closed: true };
        root.unmount();
        host.remove();
      }}
    />,
  );
}
