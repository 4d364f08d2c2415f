// How smoothly a page moves: requestAnimationFrame callbacks counted while something animates in
// it. Each helper puts its moving part over the current page, measures, and removes it again.
// The moving parts copy the recording looks of the two orbs (style animations of transforms,
// filters, colours and shadows), so they load the renderer the way the real ones will.

// The measuring loop, run in the page: frames per second and the longest gap between frames.
const MEASURE = `async function measureFrames(ms, onFrame) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); // settled
  const times = [];
  await new Promise((resolve) => {
    const tick = (t) => {
      times.push(t);
      onFrame();
      if (t - times[0] < ms) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  return {
    fps: Math.round(((times.length - 1) * 1000 * 10) / (times[times.length - 1] - times[0])) / 10,
    longestGapMs: Math.round(Math.max(...gaps)),
  };
}`;

async function inPage(session, body, ...args) {
  const r = await session.run(`${MEASURE}\n${body}`, ...args);
  if (!r.ok) throw new Error(`frame measurement failed in the page: ${r.error}`);
  return r.value;
}

// Adds `css` and a centred element holding `html`, counts frames for `ms`, removes both.
// `running`: the element matched by `probe` took many different transforms meanwhile.
function animationFrameRate(session, { css, html, probe, ms = 2000 }) {
  return inPage(session, `
    const [css, html, probe, ms] = args;
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
    const part = document.createElement('div');
    part.style.cssText = 'position:fixed;left:50%;top:50%;z-index:2147483647;pointer-events:none';
    part.innerHTML = html;
    document.body.appendChild(part);
    const moving = part.querySelector(probe);
    const transforms = new Set();
    const result = await measureFrames(ms, () => transforms.add(getComputedStyle(moving).transform));
    part.remove();
    style.remove();
    return { ...result, running: transforms.size > 10 };`, css, html, probe, ms);
}

// The main window's record orb while recording (70 px): ten gradient bars whose scale, hue and
// blur run through a 1.5 s cycle, each bar 0.15 s behind its right neighbour.
export function recordWaveFrameRate(session, ms) {
  const bars = Array.from({ length: 10 }, (_, i) => `<i style="animation-delay:${-(9 - i) * 0.15}s"></i>`).join('');
  return animationFrameRate(session, {
    css: `
      .e2e-wave { display: flex; gap: 2.1px; width: 70px; height: 70px; margin: -35px; }
      .e2e-wave > i { flex: 0 0 6.3px; height: 70px; border-radius: 2.1px;
        background: linear-gradient(#7c3aed, #a855f7); animation: e2e-wave 1.5s linear infinite; }
      @keyframes e2e-wave {
        0% { transform: scale(0); filter: hue-rotate(90deg) blur(100px); }
        25% { transform: scale(0.3); filter: hue-rotate(120deg) blur(50px); }
        50% { transform: scale(1); filter: hue-rotate(180deg) blur(25px); }
        75% { transform: scale(0.3); filter: hue-rotate(360deg) blur(2px); }
        100% { transform: scale(0); filter: hue-rotate(0deg) blur(0); }
      }`,
    html: `<div class="e2e-wave">${bars}</div>`,
    probe: '.e2e-wave > i',
    ms,
  });
}

// The floating window's orb while recording (60 px box): a breathing white disc with two blurred
// colour spots, a lavender layer whose colour and glow breathe, and two ripples leaving it.
export function floatingOrbFrameRate(session, ms) {
  return animationFrameRate(session, {
    css: `
      .e2e-orb { position: relative; width: 25.5px; height: 25.5px; margin: -12.75px; border-radius: 50%;
        background: #fff; animation: e2e-breathe 2s ease-in-out infinite; }
      .e2e-orb > .spot { position: absolute; border-radius: 50%; filter: blur(6.2px); }
      .e2e-orb > .pink { width: 30%; height: 30%; top: 20%; right: 20%; background: #ff0073; }
      .e2e-orb > .blue { width: 20%; height: 20%; bottom: 10%; left: 40%; background: #00bbff; }
      .e2e-orb > .bg { position: absolute; inset: 0; border-radius: 50%; opacity: 0.9;
        animation: e2e-colour 3s ease-in-out infinite; }
      .e2e-orb > .ripple { position: absolute; inset: -1.7px; border-radius: 50%;
        border: 2px solid rgba(255, 255, 255, 0.8); animation: e2e-ripple 2.5s ease-out infinite; }
      .e2e-orb > .ripple.late { animation-delay: 1.25s; }
      @keyframes e2e-breathe { 0%, 100% { transform: scale(1); } 50% { transform: scale(1.06); } }
      @keyframes e2e-colour {
        0%, 100% { background: #9292d8; box-shadow: inset 0 0 5px 2px rgba(255, 255, 255, 0.8), 0 0 3px 1px rgba(146, 146, 216, 0.5); }
        33% { background: #a87ed8; box-shadow: inset 0 0 5px 2px rgba(255, 255, 255, 0.8), 0 0 3px 1px rgba(168, 126, 216, 0.5); }
        66% { background: #7ea8d8; box-shadow: inset 0 0 5px 2px rgba(255, 255, 255, 0.8), 0 0 3px 1px rgba(126, 168, 216, 0.5); }
      }
      @keyframes e2e-ripple {
        from { transform: scale(1); opacity: 1; border-width: 2.5px; border-color: rgba(255, 255, 255, 0.9); }
        to { transform: scale(1.5); opacity: 0; border-width: 1px; border-color: rgba(168, 126, 216, 0.2); }
      }`,
    html: '<div class="e2e-orb"><div class="spot pink"></div><div class="spot blue"></div><div class="bg"></div>'
      + '<div class="ripple"></div><div class="ripple late"></div></div>',
    probe: '.e2e-orb',
    ms,
  });
}

// A history-like list of `rows` entries at the end of the scrolling element `container` (a CSS
// selector), scrolled a few pixels every frame. Resolves to {fps, longestGapMs, scrolledPx}.
export function scrollFrameRate(session, container, rows = 2000, ms = 2000) {
  return inPage(session, `
    const [selector, rows, ms] = args;
    const box = document.querySelector(selector);
    if (!box) throw new Error('no ' + selector);
    const list = document.createElement('div');
    const items = [];
    for (let i = 0; i < rows; i++) {
      items.push('<div style="display:flex;gap:12px;padding:8px 12px;border-bottom:1px solid #e5e7eb">' +
        '<span style="color:#6b7280">' + String(i).padStart(4, '0') + '</span>' +
        '<span style="flex:1">第 ' + i + ' 条转录 · transcription entry with some words to lay out</span>' +
        '<span style="border-radius:9px;background:#dbeafe;color:#1e40af;padding:0 8px">zh</span></div>');
    }
    list.innerHTML = items.join('');
    box.appendChild(list);
    const top = box.scrollTop;
    const result = await measureFrames(ms, () => box.scrollBy(0, 6));
    const scrolledPx = box.scrollTop - top;
    list.remove();
    box.scrollTop = top;
    return { ...result, scrolledPx };`, container, rows, ms);
}
