import { describe, expect, it } from 'vitest';
import { AURA_LIGHTS, auraPicture, auraPixels, lightEllipse } from './aura';

// The aura's box for the launcher's window: 1180 × 740 and 30 % beyond each edge.
const BOX = { width: 1888, height: 1184 };

const close = (actual: number[], expected: number[]) =>
  actual.forEach((a, i) => expect(a).toBeCloseTo(expected[i], 6));

describe('the aura', () => {
  it.each([
    ['crystal, near the top centre', 0, { cx: 944, cy: 213.12, rx: 944, ry: 970.88 }],
    ['dark blue, at the lower left', 1, { cx: 339.84, cy: 970.88, rx: 1548.16, ry: 970.88 }],
    ['gold, at the right', 2, { cx: 1661.44, cy: 592, rx: 1661.44, ry: 592 }],
  ])('places the %s light on the ellipse through the farthest corner', (_, i, side) => {
    const e = lightEllipse(AURA_LIGHTS[i], BOX.width, BOX.height);
    close([e.cx, e.cy, e.rx, e.ry], [side.cx, side.cy, side.rx * Math.SQRT2, side.ry * Math.SQRT2]);
  });

  // A picture of 39 × 25 has the pixels' centres on the points named. Worked out
  // by hand: at the crystal light's centre no other light and no vignette
  // reach, so it is the void with 9 % of the crystal over it; at the box's
  // centre all three lights reach (gold 1.2 %, blue 4.8 %, crystal 3.5 %); at
  // the corner only the vignette does, at nearly its whole half.
  it.each([
    ["the crystal light's centre", 19, 4, [10, 27, 28]],
    ["the box's centre", 19, 12, [11, 19, 23]],
    ['the top left corner', 0, 0, [3, 4, 6]],
  ])('lays the lights and the vignette over the void at %s', (_, x, y, rgb) => {
    const pixels = auraPixels(39, 25);
    const i = 4 * (y * 39 + x);
    expect([...pixels.slice(i, i + 4)]).toEqual([...rgb, 255]);
  });

  it('is opaque everywhere and brightest in the crystal light near the top', () => {
    const pixels = auraPixels(39, 25);
    let brightest = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      expect(pixels[i + 3]).toBe(255);
      if (pixels[i + 1] > pixels[brightest + 1]) brightest = i;
    }
    expect([(brightest / 4) % 39, Math.floor(brightest / 4 / 39)]).toEqual([19, 4]);
  });

  it('has no picture where the engine has no 2D canvas, and asks once per window size', () => {
    let asked = 0;
    const doc = {
      createElement: () => ({
        getContext: () => {
          asked += 1;
          return null;
        },
      }),
    } as unknown as Document;
    expect(auraPicture(1300, 800, doc)).toBeNull();
    expect(auraPicture(1300, 800, doc)).toBeNull();
    expect(asked).toBe(1);
  });

  it('paints nothing for a window that has no size yet, and paints it once it has one', () => {
    const painted: number[][] = [];
    const doc = {
      createElement: () => {
        const canvas = {
          width: 0,
          height: 0,
          getContext: () => ({
            createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
            putImageData: (image: { data: Uint8ClampedArray }) =>
              painted.push([canvas.width, canvas.height, image.data[3]]),
          }),
          toDataURL: () => 'data:image/png;base64,AAAA',
        };
        return canvas;
      },
    } as unknown as Document;
    expect(auraPicture(0, 0, doc)).toBeNull();
    expect(auraPicture(1180, 0, doc)).toBeNull();
    expect(painted).toEqual([]);
    expect(auraPicture(1180, 740, doc)).toBe('data:image/png;base64,AAAA');
    expect(painted).toEqual([[472, 296, 255]]);
  });
});
