// The aura's four soft lights over the page's void, painted once into a small
// picture that the style sheet lays out and drifts. A step of the drift then
// redraws a picture into the page's own layer instead of working out four
// gradients over the window, and no frame between two steps has to filter a
// scaled layer of its own: that filtering was most of what a frame of the
// sign-in screen cost where the page is drawn in software.

type Rgb = readonly [number, number, number];

// A light in the aura's box (the window and 30 % beyond every edge): full at
// its centre, given as shares of the box, and gone at `fade` of the way to the
// ellipse through the box's farthest corner. Top-most first.
export interface AuraLight {
  readonly centre: readonly [number, number];
  readonly rgb: Rgb;
  readonly alpha: number;
  readonly fade: number;
}

export const AURA_LIGHTS: readonly AuraLight[] = [
  { centre: [0.5, 0.18], rgb: [47, 214, 192], alpha: 0.09, fade: 0.45 },
  { centre: [0.18, 0.82], rgb: [30, 58, 92], alpha: 0.22, fade: 0.5 },
  { centre: [0.88, 0.5], rgb: [224, 183, 87], alpha: 0.05, fade: 0.4 },
];

// Beneath the lights, a dark vignette: clear up to 40 % of the way from the
// box's centre to its corners, black at 50 % at the corners.
export const AURA_VIGNETTE = { clear: 0.4, alpha: 0.5 } as const;

// How far the box reaches beyond each window edge, as a share of the window.
export const AURA_REACH = 0.3;

// The lights are soft enough that a picture of a quarter of the box's size,
// laid out four times larger, shows them as the gradients themselves would.
export const AURA_PICTURE_SCALE = 0.25;

const VOID_RGB: Rgb = [6, 8, 12]; // --void

export interface Ellipse {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
}

// Where a light lies in a box of this size: an ellipse with the proportions
// of the box's farthest sides that passes through its farthest corner.
export function lightEllipse(light: AuraLight, width: number, height: number): Ellipse {
  const cx = light.centre[0] * width;
  const cy = light.centre[1] * height;
  return {
    cx,
    cy,
    rx: Math.max(cx, width - cx) * Math.SQRT2,
    ry: Math.max(cy, height - cy) * Math.SQRT2,
  };
}

// The vignette's opacity at distance `t` from the box's centre, in radii of
// the circle through its corners.
function vignette(t: number): number {
  const { clear, alpha } = AURA_VIGNETTE;
  return alpha * Math.min(1, Math.max(0, (t - clear) / (1 - clear)));
}

// The aura as opaque RGBA pixels over a box of width × height: the void, then
// the vignette and the lights, bottom-most first, laid over each other at each
// pixel's centre and rounded once. A light's opacity falls evenly from its
// centre to none at `fade` and its colour stays as it thins out, as the style
// sheet's gradients to "transparent" blend.
export function auraPixels(width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  const pixels = new Uint8ClampedArray(width * height * 4);
  // Each light bottom-most first as centre, inverse radii, fade, opacity, colour.
  const lights = [...AURA_LIGHTS].reverse().flatMap((light) => {
    const { cx, cy, rx, ry } = lightEllipse(light, width, height);
    return [cx, cy, 1 / rx, 1 / ry, light.fade, light.alpha, ...light.rgb];
  });
  const corner = Math.hypot(width / 2, height / 2);
  let i = 0;
  for (let y = 0.5; y < height; y += 1) {
    for (let x = 0.5; x < width; x += 1) {
      const dx = x - width / 2;
      const dy = y - height / 2;
      const dark = 1 - vignette(Math.sqrt(dx * dx + dy * dy) / corner);
      let r = VOID_RGB[0] * dark;
      let g = VOID_RGB[1] * dark;
      let b = VOID_RGB[2] * dark;
      for (let l = 0; l < lights.length; l += 9) {
        const u = (x - lights[l]) * lights[l + 2];
        const v = (y - lights[l + 1]) * lights[l + 3];
        const t = Math.sqrt(u * u + v * v);
        if (t >= lights[l + 4]) continue;
        const a = lights[l + 5] * (1 - t / lights[l + 4]);
        r += (lights[l + 6] - r) * a;
        g += (lights[l + 7] - g) * a;
        b += (lights[l + 8] - b) * a;
      }
      pixels[i] = Math.round(r);
      pixels[i + 1] = Math.round(g);
      pixels[i + 2] = Math.round(b);
      pixels[i + 3] = 255;
      i += 4;
    }
  }
  return pixels;
}

const pictures = new Map<string, string | null>();

// The aura's picture for a window of this size, as an address the page's
// policy admits (a data: PNG), painted once per size; null where the engine
// has no 2D canvas or the window no size yet (the next render paints it).
export function auraPicture(
  windowWidth: number,
  windowHeight: number,
  doc: Document = document,
): string | null {
  const box = 1 + 2 * AURA_REACH;
  const width = Math.round(windowWidth * box * AURA_PICTURE_SCALE);
  const height = Math.round(windowHeight * box * AURA_PICTURE_SCALE);
  if (width < 1 || height < 1) return null;
  const key = `${width}x${height}`;
  if (pictures.has(key)) return pictures.get(key) ?? null;
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  let picture: string | null = null;
  if (g) {
    const image = g.createImageData(width, height);
    image.data.set(auraPixels(width, height));
    g.putImageData(image, 0, 0);
    picture = canvas.toDataURL('image/png');
  }
  pictures.set(key, picture);
  return picture;
}
