// The page's first screen in Chromium at the window's size, read by the same
// probe the window's test uses, so the window is compared with a known look.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readPage } from './support/page_in_chromium.mjs';
import { startSession } from './support/session.mjs';

describe('the page looks as designed in chromium', { timeout: 60_000 }, () => {
  let session;
  let reading;

  before(async () => {
    session = await startSession();
    ({ reading } = await readPage(session));
  });

  after(async () => {
    await session?.close();
  });

  it('loads everything it needs without a policy violation', () => {
    assert.equal(reading.styleSheets, 1);
    assert.deepEqual(reading.violations, []);
  });

  it('opens on the sign-in screen over the dark document, complete at once with reduced motion', () => {
    assert.equal(reading.bodyBackground, 'rgb(6, 8, 12)');
    assert.equal(reading.reducedMotion, true);
    assert.equal(reading.screen, 'login');
    assert.deepEqual(reading.decorations, { aura: false, motes: false, frame: true });
  });

  it('renders the title in Cinzel and all its text in its own two families', () => {
    assert.equal(reading.titleFamily, 'Cinzel');
    assert.equal(reading.fonts['Alegreya Sans 400'], 'Alegreya Sans');
    for (const [asked, drawn] of Object.entries(reading.fonts)) {
      const family = /^(Cinzel|Alegreya Sans) \d+$/.exec(asked)?.[1];
      if (family) assert.equal(drawn, family, asked);
    }
  });

  it('has the four images at their own sizes', () => {
    assert.deepEqual(reading.images, { backdrop: 560, hero: 1000, logo: 420, 'logo-kucuk': 74 });
  });
});
