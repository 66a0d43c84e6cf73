// The sign-in screen's aura, painted once into a picture and drifted by the
// style sheet, against the same aura drawn the plain way in the same browser:
// a layer reaching 30 % beyond every window edge, painted with its four radial
// gradients and moved by a transform. At five points of the drift the two must
// look the same, pixel by pixel, to within the rounding of a picture. The
// lights are so soft that this tells a misplaced aura apart (the drift's far
// end for its start), not a few pixels' difference in where it stands.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './support/session.mjs';

const WINDOW = { width: 1180, height: 740 };

const GRADIENTS = [
  'radial-gradient(ellipse at 50% 18%, rgba(47, 214, 192, 0.09), transparent 45%)',
  'radial-gradient(ellipse at 18% 82%, rgba(30, 58, 92, 0.22), transparent 50%)',
  'radial-gradient(ellipse at 88% 50%, rgba(224, 183, 87, 0.05), transparent 40%)',
  'radial-gradient(circle at 50% 50%, transparent 40%, rgba(0, 0, 0, 0.5))',
].join(', ');

// Holds the page's aura at `time` ms of its drift. The page's clock is
// stopped first (the page is told it cannot be seen), so nothing moves it on.
function holdAura(page, time) {
  return page.evaluate((time) => {
    const aura = document.getAnimations().find((a) => a.animationName === 'aura');
    aura.pause();
    aura.currentTime = time;
  }, time);
}

// Lays the plain aura over the window, held at `time` ms of the same drift:
// from translate(−1.6 %, −1.2 %) at scale 1 to translate(1.6 %, 1.6 %) at
// scale 1.07, over 30 s, easing in and out, back and forth.
function showPlainAura(page, time, gradients) {
  return page.evaluate(
    ({ time, gradients }) => {
      const plain = document.createElement('div');
      plain.id = 'plain-aura';
      plain.style.cssText = `position: fixed; inset: -30%; z-index: 99; background: ${gradients}, #06080c;`;
      document.body.append(plain);
      const drift = plain.animate(
        [
          { transform: 'translate(-1.6%, -1.2%) scale(1)' },
          { transform: 'translate(1.6%, 1.6%) scale(1.07)' },
        ],
        { duration: 30_000, easing: 'ease-in-out', direction: 'alternate', iterations: Infinity },
      );
      drift.pause();
      drift.currentTime = time;
    },
    { time, gradients },
  );
}

// How far apart two PNG pictures of the window are, worked out in the page:
// the widest difference of any colour channel in any pixel, and the widest
// mean difference of a channel over a cell of an 8 × 5 grid. The gradients are
// so soft that even a misplaced aura stays within a few levels in each pixel;
// what tells it apart is that it is off the same way over a whole region.
function differ(page, first, second) {
  return page.evaluate(
    async ([first, second]) => {
      const pixels = async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = canvas.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        return g.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [a, b] = [await pixels(first), await pixels(second)];
      const { width, height } = a;
      const cells = Array.from({ length: 40 }, () => ({ sums: [0, 0, 0], count: 0 }));
      let widest = 0;
      for (let p = 0; p < width * height; p += 1) {
        const cell =
          cells[
            Math.floor(((p % width) * 8) / width) +
              8 * Math.floor((Math.floor(p / width) * 5) / height)
          ];
        for (let c = 0; c < 3; c += 1) {
          const d = a.data[4 * p + c] - b.data[4 * p + c];
          widest = Math.max(widest, Math.abs(d));
          cell.sums[c] += d;
        }
        cell.count += 1;
      }
      const region = Math.max(
        ...cells.flatMap(({ sums, count }) => sums.map((s) => Math.abs(s / count))),
      );
      return { widest, region };
    },
    [first.toString('base64'), second.toString('base64')],
  );
}

describe('the aura drawn from its picture', { timeout: 120_000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startSession();
    ({ page } = await session.openPage({ size: WINDOW, reducedMotion: 'no-preference' }));
    await page.locator('.login').waitFor({ timeout: 20_000 });
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    // Only the aura stays in sight.
    await page.addStyleTag({ content: '.motes, .login, .ornate-frame { visibility: hidden; }' });
  });

  after(async () => {
    await session?.close();
  });

  it('is a picture the page painted, not the gradients themselves', async () => {
    const image = await page.locator('.aura').evaluate((e) => getComputedStyle(e).backgroundImage);
    assert.match(image, /^url\("data:image\/png;base64,/);
  });

  for (const [stage, time] of [
    ['start', 0],
    ['first quarter', 7_500],
    ['middle', 15_000],
    ['end', 30_000],
    ['way back', 40_000],
  ]) {
    it(`looks as its four gradients do at the drift's ${stage}`, async () => {
      await holdAura(page, time);
      const ours = await page.screenshot();
      await showPlainAura(page, time, GRADIENTS);
      const plain = await page.screenshot();
      await page.evaluate(() => document.getElementById('plain-aura').remove());
      const { widest, region } = await differ(page, ours, plain);
      assert.ok(widest <= 4, `at most 4 levels apart in any pixel (${widest})`);
      assert.ok(region <= 1, `at most 1 level apart over any cell (${region.toFixed(2)})`);
    });
  }

  it('would be told apart from a misplaced aura', async () => {
    await holdAura(page, 0);
    const ours = await page.screenshot();
    // The plain aura at the drift's far end, where the page's stands at its start.
    await showPlainAura(page, 30_000, GRADIENTS);
    const plain = await page.screenshot();
    await page.evaluate(() => document.getElementById('plain-aura').remove());
    const { region } = await differ(page, ours, plain);
    assert.ok(
      region > 1.5,
      `the far end is off by over 1.5 levels in a cell (${region.toFixed(2)})`,
    );
  });
});
