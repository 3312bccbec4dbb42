'use strict';
// Runs in the head, before anything of the body is laid out. A font face that the style sheet
// loads from its address is ready only after the first layout; until then the engine measures
// the text with each fallback family of the font's list in turn, and asks the system for every
// size and weight of every family it does not have: about 40 ms per missing family on a cold
// start. The same face made from its bytes is ready at once. So each face of the style sheet
// whose source is a data address is made anew from its bytes, and its rule is taken out, which
// leaves one face per font in document.fonts. A face whose bytes cannot be read keeps its rule.
(() => {
  const dataAddress = /url\("?data:font\/woff2;base64,([A-Za-z0-9+/=]+)"?\)/;
  for (const sheet of document.styleSheets) {
    for (let i = sheet.cssRules.length - 1; i >= 0; i--) {
      const rule = sheet.cssRules[i];
      if (!(rule instanceof CSSFontFaceRule)) continue;
      const found = dataAddress.exec(rule.style.getPropertyValue('src'));
      if (!found) continue;
      let face;
      try {
        const text = atob(found[1]);
        const bytes = new Uint8Array(text.length);
        for (let at = 0; at < text.length; at++) bytes[at] = text.charCodeAt(at);
        const descriptor = name => rule.style.getPropertyValue(name) || undefined;
        face = new FontFace(rule.style.getPropertyValue('font-family'), bytes,
          { weight: descriptor('font-weight'), style: descriptor('font-style'), display: descriptor('font-display') });
      } catch {
        continue;
      }
      if (face.status !== 'loaded') continue;
      document.fonts.add(face);
      sheet.deleteRule(i);
    }
  }
})();
