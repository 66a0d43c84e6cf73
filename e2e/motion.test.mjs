// The page's animations where they can and cannot be seen, in chromium with
// motion allowed: the backdrop moves on the sign-in screen and waits under the
// opaque shell; the whole page stands still while its window is hidden.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './support/session.mjs';

const WINDOW = { width: 1180, height: 740 };
const ACCOUNT = { user: 'MorvenDemo', password: 'demo1234' };

// In the page: each animation's name, computed play state and current time,
// read twice `gapMs` apart (longer than the slowest step, the aura's second).
function readAnimations(page, selector, gapMs = 1300) {
  return page.evaluate(
    async ({ selector, gapMs }) => {
      const read = () =>
        document
          .getAnimations()
          .filter((a) => a.effect?.target?.matches(selector))
          .map((a) => ({
            name: a.animationName,
            state: getComputedStyle(a.effect.target).animationPlayState,
            time: Number(a.currentTime),
          }));
      const first = read();
      await new Promise((resolve) => setTimeout(resolve, gapMs));
      return {
        first,
        second: read(),
        unseen: document.documentElement.hasAttribute('data-unseen'),
      };
    },
    { selector, gapMs },
  );
}

function assertMoving({ first, second }, what) {
  assert.ok(first.length > 0, `${what}: no animation`);
  for (const [i, a] of first.entries()) {
    assert.equal(a.state, 'running', `${what}: ${a.name} runs`);
    assert.ok(
      second[i].time > a.time,
      `${what}: ${a.name} moves on (${a.time} → ${second[i].time})`,
    );
  }
}

function assertStill({ first, second }, what) {
  assert.ok(first.length > 0, `${what}: no animation`);
  for (const [i, a] of first.entries()) {
    assert.equal(a.state, 'paused', `${what}: ${a.name} is paused`);
    assert.equal(second[i].time, a.time, `${what}: ${a.name} stands still`);
  }
}

describe('the animations where they cannot be seen', { timeout: 120_000 }, () => {
  let session;
  let page;

  const reportVisibility = (state) =>
    page.evaluate((state) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);

  before(async () => {
    session = await startSession({ world: true });
    ({ page } = await session.openPage({ size: WINDOW, reducedMotion: 'no-preference' }));
    await page.locator('.login').waitFor({ timeout: 20_000 });
  });

  after(async () => {
    await session?.close();
  });

  it('moves the aura and the motes on the sign-in screen, after the shell of the start-up covered them', async () => {
    assert.equal(await page.locator('.backdrop-layer.covered').count(), 0);
    assertMoving(await readAnimations(page, '.aura, .mote'), 'sign-in screen');
  });

  // Headless chromium keeps its pages visible whatever its window does, so the
  // page hears here what a hidden or minimised window tells it.
  it('stops the whole page while its window is hidden and goes on once it shows again', async () => {
    await reportVisibility('hidden');
    const hidden = await readAnimations(page, '.aura, .mote, .login-logo');
    assert.equal(hidden.unseen, true);
    assertStill(hidden, 'hidden window');
    await reportVisibility('visible');
    const shown = await readAnimations(page, '.aura, .mote, .login-logo');
    assert.equal(shown.unseen, false);
    assertMoving(shown, 'shown window');
  });

  it('pauses the backdrop under the opaque shell once signed in, while the hero moves', async () => {
    await page.locator('input[name="username"]').fill(ACCOUNT.user);
    await page.locator('input[name="password"]').fill(ACCOUNT.password);
    await page.locator('button[type="submit"]').click();
    await page.locator('.home .hero-zoom').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.backdrop-layer.covered').count(), 1);
    assert.equal(
      await page.locator('.backdrop-layer').evaluate((e) => getComputedStyle(e).visibility),
      'hidden',
    );
    assertStill(await readAnimations(page, '.aura, .mote'), 'backdrop under the shell');
    assertMoving(await readAnimations(page, '.hero-zoom', 1200), 'home hero');
  });
});

// What a picture of each endless animation shows, read from the computed look
// of its element twice, some steps of the page's animation clock apart (longer
// than the slowest step, the aura's second). With motion allowed each sample
// stands somewhere else, so a frame taken mid-way shows it moving; with
// reduced motion the two are the same, or the layer is not drawn at all.
const ENDLESS = {
  signIn: [
    { what: 'aura', selector: '.aura', properties: ['background-position', 'background-size'] },
    {
      what: 'motes',
      selector: '.mote',
      properties: ['transform', 'opacity'],
      hiddenWhenReduced: true,
    },
    { what: 'emblem float', selector: '.login-logo', properties: ['transform'] },
    { what: 'large button glow', selector: '.login button.play', properties: ['box-shadow'] },
  ],
  home: [{ what: 'hero zoom', selector: '.home .hero-zoom', properties: ['transform'] }],
  profile: [{ what: 'skin turn', selector: '.profile .skin-spin', properties: ['transform'] }],
};

function sampleLooks(page, animations, gapMs = 1300) {
  return page.evaluate(
    async ({ animations, gapMs }) => {
      const read = () =>
        animations.map(({ selector, properties }) =>
          [...document.querySelectorAll(selector)].map((element) => {
            const style = getComputedStyle(element);
            return {
              look: properties.map((p) => style.getPropertyValue(p)).join(' | '),
              drawn: style.display !== 'none' && element.getClientRects().length > 0,
            };
          }),
        );
      const first = read();
      await new Promise((resolve) => setTimeout(resolve, gapMs));
      return { first, second: read() };
    },
    { animations, gapMs },
  );
}

async function assertEachMoves(page, animations) {
  const { first, second } = await sampleLooks(page, animations);
  for (const [i, { what }] of animations.entries()) {
    assert.ok(first[i].length > 0, `${what}: no element`);
    for (const [j, sample] of first[i].entries()) {
      assert.ok(sample.drawn, `${what} #${j} is drawn`);
      assert.notEqual(second[i][j].look, sample.look, `${what} #${j} moves (${sample.look})`);
    }
  }
}

async function assertEachStill(page, animations) {
  const { first, second } = await sampleLooks(page, animations);
  for (const [i, { what, hiddenWhenReduced }] of animations.entries()) {
    assert.ok(first[i].length > 0, `${what}: no element`);
    for (const [j, sample] of first[i].entries()) {
      if (hiddenWhenReduced) {
        assert.equal(sample.drawn, false, `${what} #${j} is not drawn with reduced motion`);
        continue;
      }
      assert.equal(second[i][j].look, sample.look, `${what} #${j} stands still`);
    }
  }
}

describe('a frame of each endless animation mid-way', { timeout: 180_000 }, () => {
  let session;
  let page;

  const motion = (reducedMotion) => page.emulateMedia({ reducedMotion });

  before(async () => {
    session = await startSession({ world: true });
    ({ page } = await session.openPage({ size: WINDOW, reducedMotion: 'no-preference' }));
    await page.locator('.login').waitFor({ timeout: 20_000 });
    // The large button glows only while the form may be sent.
    await page.locator('input[name="username"]').fill(ACCOUNT.user);
    await page.locator('input[name="password"]').fill(ACCOUNT.password);
    // The pointer away from everything: a hovered figure holds still.
    await page.mouse.move(1, WINDOW.height - 2);
  });

  after(async () => {
    await session?.close();
  });

  it('shows the sign-in screen moving, and still with reduced motion', async () => {
    await assertEachMoves(page, ENDLESS.signIn);
    await motion('reduce');
    await assertEachStill(page, ENDLESS.signIn);
    await motion('no-preference');
    await assertEachMoves(page, ENDLESS.signIn);
  });

  it('shows the home hero zooming, and still with reduced motion', async () => {
    await page.locator('button[type="submit"]').click();
    await page.locator('.home .hero-zoom').waitFor({ timeout: 30_000 });
    await assertEachMoves(page, ENDLESS.home);
    await motion('reduce');
    await assertEachStill(page, ENDLESS.home);
    await motion('no-preference');
  });

  it('shows the skin turning, and still with reduced motion', async () => {
    await page.locator('.rail button[aria-label="Profil"]').click();
    // The turning layer is a point: the faces hang off it in 3D.
    await page.locator('.profile .skin-spin').waitFor({ state: 'attached', timeout: 30_000 });
    await page.mouse.move(1, WINDOW.height - 2);
    await assertEachMoves(page, ENDLESS.profile);
    await motion('reduce');
    await assertEachStill(page, ENDLESS.profile);
  });
});
