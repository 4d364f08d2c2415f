import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../i18n';
import { OrbVisual, type OrbVisualProps } from './OrbVisual';

function renderOrb(props: OrbVisualProps) {
  const { container } = render(
    <I18nextProvider i18n={i18n}>
      <OrbVisual {...props} />
    </I18nextProvider>,
  );
  const q = (selector: string) => container.querySelector(selector);
  return { container, q, box: q('input[type="checkbox"]') as HTMLInputElement };
}

const OUTER = ['.wave', '.circle-1', '.lines', '.electric-particles', '.footer'];
const CORE = ['.grid', '.wrap', '.card', '.orb', '.circle-2', '.bg', '.ripple-ring', '.icon', '.icon-1', '.icon-2', '.icon-1 .cut'];

describe('OrbVisual', () => {
  it.each([
    [false, true],
    [true, false],
  ])('recording %s: the state checkbox before the card is checked: %s', (isRecording, checked) => {
    const { box, q } = renderOrb({ isRecording, size: 150, floatMode: true, floatCoreOnly: true });
    expect(box.checked).toBe(checked);
    expect(box.nextElementSibling).toBe(q('.card'));
  });

  it('in the floating core-only form draws only the core disc and its glyphs, at scale 1', () => {
    const { q, container } = renderOrb({ isRecording: false, size: 150, floatMode: true, floatCoreOnly: true });
    for (const s of CORE) expect(q(s), s).not.toBeNull();
    for (const s of OUTER) expect(q(s), s).toBeNull();
    expect(q('.grid')!.classList.contains('float-mode')).toBe(true);
    const root = container.firstElementChild as HTMLElement;
    expect(getComputedStyle(root).transform).toBe('scale(1)');
    expect(getComputedStyle(root).width).toBe('60px');
  });

  it.each([
    [{ floatMode: true, floatCoreOnly: false }, 'the floating form with every layer', false],
    [{}, 'the full form with its footer', true],
  ])('%s', (props, _what, footer) => {
    const { q } = renderOrb({ isRecording: true, ...props });
    for (const s of ['.wave', '.circle-1', '.electric-particles']) expect(q(s), s).not.toBeNull();
    expect(q('.lines')!.querySelectorAll('line')).toHaveLength(100);
    expect(q('.footer') !== null).toBe(footer);
  });

  it('calls onClick without letting the click flip the state', () => {
    const onClick = vi.fn();
    const { q, box } = renderOrb({ isRecording: true, onClick });
    fireEvent.click(q('.wrap')!);
    fireEvent.click(q('.card')!);
    expect(onClick).toHaveBeenCalledTimes(2);
    expect(box.checked).toBe(false);
  });
});
