import { describe, expect, it } from 'vitest';
import { inlineStart } from './inlineStart';

const BUILT = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>t</title>
    <script type="module" crossorigin src="/assets/index-abc.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-abc.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>`;

const sheets = new Map([['assets/index-abc.css', '.a{color:red}']]);

describe('the built page made to paint without further requests', () => {
  it('inlines the style sheet, names the build and the page script, and adds the restore script after the root', () => {
    const { html, inlined } = inlineStart(BUILT, sheets, '0123abcd', 'startPage();\n');
    expect(inlined).toEqual(['assets/index-abc.css']);
    expect(html).toContain('<style>.a{color:red}</style>');
    expect(html).not.toContain('<link rel="stylesheet"');
    expect(html).not.toContain('<script type="module"');
    expect(html).toContain('<meta name="page-build" content="0123abcd" />');
    expect(html).toContain('<meta name="page-script" content="/assets/index-abc.js" />');
    expect(html.indexOf('<script>startPage();</script>')).toBeGreaterThan(html.indexOf('<div id="root">'));
    expect(html.indexOf('<script>startPage();</script>')).toBeLessThan(html.indexOf('</body>'));
  });

  it.each<[string, string, Map<string, string>, string]>([
    ['no page script', BUILT.replace(/<script type="module"[^\n]*\n/, ''), sheets, 'x()'],
    ['two page scripts', BUILT.replace('</head>', '<script type="module" crossorigin src="/assets/b.js"></script></head>'), sheets, 'x()'],
    ['a style sheet that would end its element', BUILT, new Map([['assets/index-abc.css', 'a{}</style><b>']]), 'x()'],
    ['a restore script that would end its element', BUILT, sheets, 'a="</script>"'],
  ])('refuses %s', (_what, html, css, script) => {
    expect(() => inlineStart(html, css, '0123abcd', script)).toThrow();
  });
});
