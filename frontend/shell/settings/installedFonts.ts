// The font presets name families of several systems ("Microsoft YaHei", "Segoe UI" ...). A family
// the machine lacks is skipped by the engine anyway, but only after a full font match for every
// size and weight the page uses, which made the first frame tens of milliseconds slower. Leaving
// such families out of the stack gives the same text without those searches.

/** Names the engine resolves by itself; always kept. */
const GENERIC_FAMILIES = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'emoji',
  'math',
  'fangsong',
]);

/** Latin only: every family of the presets draws it, and no glyph fallback search is needed. */
const SAMPLE = 'mmmmmmmmmmlliWQ@#0';
const BASES = ['monospace', 'serif'] as const;

const known = new Map<string, boolean | null>();

/**
 * Lays the sample out once per family and generic base, all in one pass, and notes for each
 * family whether the engine found it: text set in a missing family falls back to the base, so
 * its width then equals the base's in both bases. Best called while the document is small (its
 * whole style is brought up to date for the measurement).
 */
function measureFamilies(families: readonly string[]): void {
  const body = document.body as HTMLElement | null;
  if (!body || families.length === 0) return;
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:absolute;left:-10000px;top:0;visibility:hidden;contain:layout style';
  const probe = (family: string) => {
    const span = document.createElement('span');
    span.textContent = SAMPLE;
    span.style.cssText = 'position:absolute;white-space:nowrap;font:normal 400 32px/1 ' + family;
    box.appendChild(span);
    return span;
  };
  const rows = BASES.map((base) => ({ base: probe(base), each: families.map((f) => probe(`${f}, ${base}`)) }));
  body.appendChild(box);
  families.forEach((family, i) => {
    let found: boolean | null = false;
    for (const row of rows) {
      const alone = row.base.getBoundingClientRect().width;
      if (alone === 0) {
        found = null; // nothing is laid out here: cannot tell
        break;
      }
      if (row.each[i]!.getBoundingClientRect().width !== alone) {
        found = true;
        break;
      }
    }
    known.set(family, found);
  });
  box.remove();
}

/** Whether the engine finds this family (a CSS family name, quoted when it needs to be); null when it cannot be told. */
export function fontIsInstalled(family: string): boolean | null {
  if (!known.has(family)) measureFamilies([family]);
  return known.get(family) ?? null;
}

/** Measures, in one pass, the named families of a stack that are not known yet. */
export function checkFontStack(stack: string): void {
  measureFamilies(familiesOf(stack).filter((f) => !GENERIC_FAMILIES.has(f.toLowerCase()) && !known.has(f)));
}

/** The families of a CSS font-family list, as written (quotes kept). */
function familiesOf(stack: string): string[] {
  const out: string[] = [];
  let current = '';
  let quote = '';
  for (const ch of stack) {
    if (quote) {
      current += ch;
      if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") {
      current += ch;
      quote = ch;
    } else if (ch === ',') {
      out.push(current.trim());
      current = '';
    } else {
      current += ch;
    }
  }
  out.push(current.trim());
  return out.filter((f) => f.length > 0);
}

/**
 * The stack without the named families that `isInstalled` says are missing; generic families and
 * families it cannot judge stay. A stack left with nothing is given back whole.
 */
export function installedFontStack(
  stack: string,
  isInstalled: (family: string) => boolean | null = fontIsInstalled,
): string {
  const kept = familiesOf(stack).filter((f) => GENERIC_FAMILIES.has(f.toLowerCase()) || isInstalled(f) !== false);
  return kept.length > 0 ? kept.join(', ') : stack;
}
