// The orb's look. Everything inside `.orb` is drawn in the orb's own units (a 289.86-unit square)
// and scaled to the box; the glyphs are scaled back so they keep their screen size. The state
// reaches these rules only through the hidden checkbox before `.card`: checked is idle.
import styled, { css, keyframes } from 'styled-components';

const ORB_UNITS = 289.86;
/** The box of the floating form, and of the full form. */
export const FLOAT_BOX_PX = 60;
export const FULL_BOX_PX = 150;
/** The glyphs' screen size. */
const GLYPH_PX = 18.9;

const breathe = keyframes`
  0%, 100% { transform: translate(-50%, -50%) scale(1); }
  50% { transform: translate(-50%, -50%) scale(1.06); }
`;

const glow = (rgb: string) => `inset 0 0 25px 10px rgba(255, 255, 255, 0.8), 0 0 15px 5px rgba(${rgb}, 0.5)`;
const colourBreath = keyframes`
  0%, 100% { background-color: #9292d8; box-shadow: ${glow('146, 146, 216')}; }
  33% { background-color: #a87ed8; box-shadow: ${glow('168, 126, 216')}; }
  66% { background-color: #7ea8d8; box-shadow: ${glow('126, 168, 216')}; }
`;

const colourCycle = keyframes`
  0%, 100% { background-color: #9292d8; }
  25% { background-color: #a87ed8; }
  50% { background-color: #7ea8d8; }
  75% { background-color: #8ed892; }
`;

const ripple = keyframes`
  from { transform: scale(1); opacity: 1; border-width: 2.5px; border-color: rgba(255, 255, 255, 0.9); }
  to { transform: scale(1.5); opacity: 0; border-width: 1px; border-color: rgba(168, 126, 216, 0.2); }
`;

const spin = keyframes`
  from { transform: translate(-50%, -50%) rotate(0deg); }
  to { transform: translate(-50%, -50%) rotate(360deg); }
`;

const swell = keyframes`
  0%, 100% { transform: translate(-50%, -50%) scale(0.92); opacity: 0.55; }
  50% { transform: translate(-50%, -50%) scale(1.04); opacity: 0.9; }
`;

const centred = css`
  position: absolute;
  left: 50%;
  top: 50%;
  transform: translate(-50%, -50%);
  border-radius: 50%;
`;

const idle = 'input:checked + .card';
const recording = 'input:not(:checked) + .card';

export const OrbRoot = styled.div<{ $box: number; $scale: number; $footer: boolean }>`
  position: relative;
  width: ${(p) => p.$box}px;
  height: ${(p) => p.$box + (p.$footer ? 28 : 0)}px;
  transform: scale(${(p) => p.$scale});
  transform-origin: center;
  overflow: hidden;
  user-select: none;

  .grid,
  .wrap {
    display: block;
    width: 100%;
    height: 100%;
  }
  .wrap {
    cursor: inherit;
  }
  .card {
    position: relative;
    width: ${(p) => p.$box}px;
    height: ${(p) => p.$box}px;
    overflow: hidden;
    background: transparent;
  }

  .orb {
    ${centred}
    border-radius: 0;
    width: ${ORB_UNITS}px;
    height: ${ORB_UNITS}px;
    transform: translate(-50%, -50%) scale(${(p) => p.$box / ORB_UNITS});
  }

  /* Outer layers: not drawn in the core-only form. */
  .wave {
    ${centred}
    width: ${ORB_UNITS}px;
    height: ${ORB_UNITS}px;
    background: radial-gradient(circle, rgba(146, 146, 216, 0.45) 35%, rgba(168, 126, 216, 0.15) 55%, transparent 70%);
    opacity: 0.55;
  }
  .circle-1 {
    ${centred}
    width: 240px;
    height: 240px;
    border: 2px solid rgba(146, 146, 216, 0.35);
    box-sizing: border-box;
  }
  .lines {
    position: absolute;
    inset: 0;
    width: 100%;
    height: 100%;
  }
  .electric-particles {
    ${centred}
    width: 272px;
    height: 272px;
    border: 4px dotted rgba(168, 126, 216, 0.55);
    box-sizing: border-box;
    opacity: 0.5;
  }
  /* The core disc with its two soft colour spots. */
  .circle-2 {
    ${centred}
    width: 123px;
    height: 123px;
    background: #ffffff;
  }
  .circle-2::before,
  .circle-2::after {
    content: '';
    position: absolute;
    z-index: 1;
    border-radius: 50%;
    filter: blur(30px);
    pointer-events: none;
  }
  .circle-2::before {
    width: 30%;
    height: 30%;
    top: 20%;
    right: 20%;
    background: #ff0073;
  }
  .circle-2::after {
    width: 20%;
    height: 20%;
    bottom: 10%;
    left: 40%;
    background: #00bbff;
  }
  .bg {
    position: absolute;
    inset: 0;
    border-radius: 50%;
    background-color: #9292d8;
    box-shadow:
      inset 0 0 25px 10px rgba(255, 255, 255, 0.8),
      0 0 10px 10px rgba(255, 255, 255, 0.9);
    transition: all 0.3s;
  }
  .bg-cycle {
    position: absolute;
    inset: 0;
    border-radius: 50%;
    background-color: #9292d8;
    box-shadow: inset 0 0 25px 10px rgba(255, 255, 255, 0.8);
    opacity: 0;
  }
  /* The two ripples: the first drawn by bg, the second by its own ring. */
  .bg::after,
  .ripple-ring {
    content: '';
    position: absolute;
    inset: -8px;
    border-radius: 50%;
    border: 2px solid rgba(255, 255, 255, 0.8);
    opacity: 0;
    pointer-events: none;
  }

  .icon {
    ${centred}
    border-radius: 0;
    width: ${GLYPH_PX}px;
    height: ${GLYPH_PX}px;
    transform: translate(-50%, -50%) scale(${(p) => ORB_UNITS / p.$box});
    z-index: 2;
  }
  .icon svg {
    position: absolute;
    inset: 0;
    width: 100%;
    height: 100%;
    fill: #ffffff;
    transition: opacity 0.8s cubic-bezier(0.7, -1, 0.3, 1.5);
  }
  .icon-1 {
    transform: scaleX(-1);
  }
  .icon-1 .cut {
    stroke: #ffffff;
    stroke-width: 60;
    stroke-linecap: round;
  }

  ${idle} .icon-1 {
    opacity: 0.9;
  }
  ${idle} .icon-2 {
    opacity: 0;
  }

  ${recording} .circle-2 {
    animation: ${breathe} 2s ease-in-out infinite;
  }
  ${recording} .bg {
    animation: ${colourBreath} 3s ease-in-out infinite;
  }
  ${recording} .bg-cycle {
    opacity: 0.2;
    animation: ${colourCycle} 4s linear infinite;
  }
  ${recording} .bg::after {
    animation: ${ripple} 2.5s ease-out infinite;
  }
  ${recording} .ripple-ring {
    animation: ${ripple} 2.5s ease-out 1.25s infinite;
  }
  ${recording} .icon-1 {
    opacity: 0;
  }
  ${recording} .icon-2 {
    opacity: 1;
  }
  ${recording} .wave {
    animation: ${swell} 2s ease-in-out infinite;
  }
  ${recording} .circle-1 {
    animation: ${spin} 24s linear infinite;
  }
  ${recording} .electric-particles {
    opacity: 1;
    animation: ${spin} 12s linear infinite reverse;
  }

  .footer {
    height: 28px;
    line-height: 28px;
    text-align: center;
    font-size: 13px;
    color: #6b6bb8;
    white-space: nowrap;
  }
`;
