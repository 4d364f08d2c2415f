import { fireEvent, screen } from '@testing-library/react';

/** Reads and drives a language picker on screen by its test id ("translate-picker", "asr-picker"). */
export function pickerQueries(id: string) {
  const body = () => screen.getByTestId(`${id}-body`);
  return {
    body,
    /** The values of the rows shown, in order. */
    shown: () => [...body().querySelectorAll('[data-language]')].map((c) => c.getAttribute('data-language')),
    headings: () => [...body().querySelectorAll('[data-group] h4')].map((h) => h.textContent),
    cell: (value: string) => body().querySelector(`[data-language="${value}"]`) as HTMLElement,
    ticked: () => body().querySelectorAll('[aria-pressed="true"]'),
    footer: () => screen.getByTestId(`${id}-selected`),
    search: (text: string) => fireEvent.change(screen.getByTestId(`${id}-search`), { target: { value: text } }),
    chip: (region: string) => screen.getByTestId(`${id}-regions`).querySelector(`[data-region="${region}"]`) as HTMLElement,
    chipLabels: () => [...screen.getByTestId(`${id}-regions`).querySelectorAll('button')].map((b) => b.textContent),
  };
}
