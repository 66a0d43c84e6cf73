// Pictures for the journeys: a truecolour gradient, written by the test world's
// PNG writer.
import { makePng } from '../../tests/world/lib/png.mjs';

// width × height pixels running from one RGB colour at the left to another at
// the right; padding adds a text chunk of that many bytes so sizes can differ.
export function gradientPng(width, height, from, to, padding = 0) {
  const shade = (x) => {
    const t = width === 1 ? 0 : x / (width - 1);
    return from.map((c, i) => Math.round(c + (to[i] - c) * t));
  };
  return makePng(width, height, (x) => shade(x), {
    alpha: false,
    comment: padding > 0 ? 'x'.repeat(padding) : undefined,
  });
}
