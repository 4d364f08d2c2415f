import styled, { keyframes } from 'styled-components';

export interface VoiceOrbButtonProps {
  isRecording?: boolean;
  onClick?: () => void;
  /** The orb is 100 × scale pixels square. */
  scale?: number;
}

export const ORB_SIZE = 100;
export const WAVE_BARS = 10;
export const WAVE_STEP_S = 0.15;

/**
 * Bar width and gap of the recording wave at a scale, in pixels. Ten bars of 7 with gaps of 3
 * take 97 of the orb's 100 units, so the whole wave stays inside the orb at any size.
 */
export function waveGeometry(scale: number): { size: number; barWidth: number; gap: number; radius: number } {
  return { size: ORB_SIZE * scale, barWidth: 7 * scale, gap: 3 * scale, radius: 3 * scale };
}

/** Bar k (1 = leftmost) starts this far into its cycle, so the peak travels left to right. */
export function waveDelaySeconds(k: number): number {
  return -Number(((WAVE_BARS - k) * WAVE_STEP_S).toFixed(2));
}

const wave = keyframes`
  0% { transform: scale(0); filter: hue-rotate(90deg) blur(100px); }
  25% { transform: scale(0.3); filter: hue-rotate(120deg) blur(50px); }
  50% { transform: scale(1); filter: hue-rotate(180deg) blur(25px); }
  75% { transform: scale(0.3); filter: hue-rotate(360deg) blur(2px); }
  100% { transform: scale(0); filter: hue-rotate(0deg) blur(0); }
`;

const Holder = styled.div`
  display: inline-flex;
  align-items: center;
  justify-content: center;

  .orb-container {
    position: relative;
    cursor: pointer;
  }
  .neu-mic-button {
    width: 100%;
    height: 100%;
    border-radius: 50%;
    display: flex;
    align-items: center;
    justify-content: center;
    background: var(--neu-bg, #e8e8e8);
    box-shadow:
      8px 8px 16px var(--neu-shadow-dark, #c5c5c5),
      -8px -8px 16px var(--neu-shadow-light, #ffffff);
    transition: all 0.2s ease;
  }
  .neu-mic-button:hover {
    transform: translateY(-2px);
    box-shadow:
      10px 10px 20px var(--neu-shadow-dark, #c5c5c5),
      -10px -10px 20px var(--neu-shadow-light, #ffffff);
  }
  .neu-mic-button:active {
    transform: none;
    box-shadow:
      inset 6px 6px 12px var(--neu-shadow-dark, #c5c5c5),
      inset -6px -6px 12px var(--neu-shadow-light, #ffffff);
  }
  .mic-icon {
    width: 40%;
    height: 40%;
    color: var(--neu-primary);
    transition: transform 0.2s ease;
  }
  .neu-mic-button:hover .mic-icon {
    transform: scale(1.1);
  }
  .neu-mic-button:active .mic-icon {
    transform: scale(0.95);
  }
  .wave-container {
    width: 100%;
    height: 100%;
    display: flex;
    align-items: center;
    justify-content: center;
  }
  .wave {
    flex-shrink: 0;
    height: 100%;
    background: linear-gradient(to bottom, var(--voice-orb-wave-start, #7c3aed), var(--voice-orb-wave-end, #a855f7));
    animation: ${wave} 1.5s linear infinite;
  }
`;

function MicIcon() {
  return (
    <svg className="mic-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x={9} y={2} width={6} height={12} rx={3} fill="currentColor" stroke="none" />
      <path d="M5 10v1a7 7 0 0 0 14 0v-1" />
      <path d="M12 18v4" />
      <path d="M8 22h8" />
    </svg>
  );
}

/** The round record button: a microphone while idle, a travelling wave of ten bars while recording. */
export function VoiceOrbButton({ isRecording = false, onClick, scale = 1 }: VoiceOrbButtonProps) {
  const g = waveGeometry(scale);
  return (
    <Holder>
      <div className="orb-container" data-testid="voice-orb" style={{ width: g.size, height: g.size }} onClick={() => onClick?.()}>
        {isRecording ? (
          <div className="wave-container" style={{ gap: g.gap }}>
            {Array.from({ length: WAVE_BARS }, (_, i) => (
              <div
                key={i}
                className="wave"
                style={{ width: g.barWidth, borderRadius: g.radius, animationDelay: `${waveDelaySeconds(i + 1)}s` }}
              />
            ))}
          </div>
        ) : (
          <div className="neu-mic-button">
            <MicIcon />
          </div>
        )}
      </div>
    </Holder>
  );
}
