import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { VoiceOrbButton, waveGeometry, WAVE_BARS } from './VoiceOrbButton';

const bars = () => [...document.querySelectorAll<HTMLElement>('.wave')];

describe('VoiceOrbButton', () => {
  it.each([0.5, 0.7, 1, 1.3, 2, 3])('at scale %s the ten bars and their gaps fit inside the orb', (scale) => {
    const g = waveGeometry(scale);
    expect(g.size).toBeCloseTo(100 * scale);
    expect(WAVE_BARS * g.barWidth + (WAVE_BARS - 1) * g.gap).toBeLessThanOrEqual(g.size);

    render(<VoiceOrbButton isRecording scale={scale} />);
    const orb = screen.getByTestId('voice-orb');
    expect(parseFloat(orb.style.width)).toBeCloseTo(100 * scale);
    expect(parseFloat(orb.style.height)).toBeCloseTo(100 * scale);
    const drawn = bars().reduce((sum, b) => sum + parseFloat(b.style.width), 0);
    const gaps = parseFloat((orb.firstElementChild as HTMLElement).style.gap) * (WAVE_BARS - 1);
    expect(drawn + gaps).toBeLessThanOrEqual(100 * scale + 1e-9);
  });

  it('draws a 70 px orb at scale 0.7', () => {
    render(<VoiceOrbButton scale={0.7} />);
    expect(screen.getByTestId('voice-orb').style.width).toBe('70px');
  });

  it('shows the microphone while idle and the wave while recording, its peak travelling left to right', () => {
    const { rerender } = render(<VoiceOrbButton />);
    expect(document.querySelector('.neu-mic-button svg')).toBeTruthy();
    expect(bars()).toHaveLength(0);

    rerender(<VoiceOrbButton isRecording />);
    expect(document.querySelector('.neu-mic-button')).toBeNull();
    const delays = bars().map((b) => parseFloat(b.style.animationDelay));
    expect(delays).toEqual([-1.35, -1.2, -1.05, -0.9, -0.75, -0.6, -0.45, -0.3, -0.15, 0]);
  });

  it('calls its handler on a click anywhere on the orb, and a click without one is harmless', () => {
    const onClick = vi.fn();
    const { rerender } = render(<VoiceOrbButton onClick={onClick} isRecording />);
    fireEvent.click(bars()[3]!);
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(<VoiceOrbButton />);
    fireEvent.click(screen.getByTestId('voice-orb'));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
