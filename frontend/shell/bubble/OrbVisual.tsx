import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FLOAT_BOX_PX, FULL_BOX_PX, OrbRoot } from './orbStyles';

export interface OrbVisualProps {
  /** Recording look when true, idle look when false. */
  isRecording: boolean;
  onClick?: () => void;
  /** The whole component is scaled by size ÷ 150 about its centre. */
  size?: number;
  /** A 60 × 60 box with only the orb. */
  floatMode?: boolean;
  /** With floatMode: only the core disc and its glyph. */
  floatCoreOnly?: boolean;
}

// The 100 strokes of the outer circle, on a 240-unit square.
const LINES = Array.from({ length: 100 }, (_, i) => {
  const a = (i / 100) * 2 * Math.PI;
  const inner = i % 5 === 0 ? 98 : 104;
  const r = (v: number) => Math.round(v * 100) / 100;
  return { x1: r(120 + inner * Math.cos(a)), y1: r(120 + inner * Math.sin(a)), x2: r(120 + 114 * Math.cos(a)), y2: r(120 + 114 * Math.sin(a)) };
});

// A microphone on a 24-unit square: the capsule, and the stand with its cradle.
const MIC_CAPSULE = 'M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3z';
const MIC_STAND = 'M17 11a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.92V21h2v-3.08A7 7 0 0 0 19 11h-2z';

function Footer({ isRecording }: { isRecording: boolean }) {
  const { t } = useTranslation();
  return <div className="footer">{isRecording ? t('home.listening') : t('home.startRecording')}</div>;
}

/**
 * The floating window's orb: a glowing lavender disc with a microphone glyph, still while idle,
 * breathing with ripples while recording. All motion is style animation; a state change only
 * flips the hidden checkbox the styles read.
 */
export function OrbVisual({ isRecording, onClick, size = 100, floatMode = false, floatCoreOnly = false }: OrbVisualProps) {
  const box = floatMode ? FLOAT_BOX_PX : FULL_BOX_PX;
  const coreOnly = floatMode && floatCoreOnly;
  const handleClick = (e: MouseEvent) => {
    // The label would otherwise flip the checkbox, which only the state may do.
    e.preventDefault();
    onClick?.();
  };
  return (
    <OrbRoot
      $box={box}
      $scale={size / FULL_BOX_PX}
      $footer={!floatMode}
      data-testid="orb-visual"
      data-recording={isRecording ? 'true' : 'false'}
    >
      <div className={floatMode ? 'grid float-mode' : 'grid'}>
        <label className="wrap" onClick={handleClick}>
          <input type="checkbox" hidden readOnly checked={!isRecording} tabIndex={-1} />
          <div className="card">
            <div className="orb">
              {!coreOnly && (
                <>
                  <div className="wave" />
                  <div className="circle-1">
                    <svg className="lines" viewBox="0 0 240 240" aria-hidden="true">
                      {LINES.map((l, i) => (
                        <line key={i} {...l} stroke="rgba(146, 146, 216, 0.55)" strokeWidth={1.5} />
                      ))}
                    </svg>
                  </div>
                  <div className="electric-particles" />
                </>
              )}
              <div className="circle-2">
                <div className="bg">
                  <div className="bg-cycle" />
                </div>
                <div className="ripple-ring" />
              </div>
              <div className="icon">
                <svg className="icon-2" viewBox="0 0 24 24" aria-hidden="true">
                  <path d={MIC_CAPSULE} />
                  <path d={MIC_STAND} />
                </svg>
                <svg className="icon-1" viewBox="0 0 800 800" aria-hidden="true">
                  <g transform="scale(33.3333)">
                    <path d={MIC_CAPSULE} />
                    <path d={MIC_STAND} />
                  </g>
                  <line className="cut" x1="130" y1="130" x2="670" y2="670" />
                </svg>
              </div>
            </div>
          </div>
          {!floatMode && <Footer isRecording={isRecording} />}
        </label>
      </div>
    </OrbRoot>
  );
}
