'use strict';
// Runs in the head, before anything of the body is laid out, and makes the page's three font
// faces from their bytes, which leaves them ready at once: the text is measured and drawn in
// its own font from the first layout on, and never swaps. A face that a style sheet loads from
// an address is ready only after the first layout; until then the engine measures the text
// with each fallback family of the font's list in turn and asks the system for every family it
// lacks (about 40 ms each on a cold start). The fonts are kept out of the style sheet: its
// parser would read each font's text once more, and a face rule taken out afterwards has the
// whole page's style worked out anew (together about 9 ms before the first paint).
(() => {
  const faces = [
    ['Geist', 'url(GEIST_SANS)', '100 900'],
    ['Geist Mono', 'url(GEIST_MONO)', '100 900'],
    ['Source Serif 4', 'url(GEIST_SERIF)', '600'],
  ];
  const decoded = text => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const letters = atob(text);
    const bytes = new Uint8Array(letters.length);
    for (let at = 0; at < letters.length; at++) bytes[at] = letters.charCodeAt(at);
    return bytes;
  };
  for (const [family, source, weight] of faces) {
    // source: url(), around the font's data address, whose Base64 follows its comma
    const bytes = decoded(source.slice(source.indexOf(',') + 1, -1));
    document.fonts.add(new FontFace(family, bytes, { weight, style: 'normal', display: 'block' }));
  }
})();
