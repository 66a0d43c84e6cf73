// The embedded page in chromium under the policy the launcher serves with it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './support/session.mjs';

const ONE_PIXEL_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('the page under its content security policy', { timeout: 60_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;
  let documentResponse;

  before(async () => {
    session = await startSession();
    launcher = session.launcher;
    // Chromium's own viewport and motion.
    ({
      page,
      violations,
      response: documentResponse,
    } = await session.openPage({ size: null, reducedMotion: null }));
  });

  after(async () => {
    await session?.close();
  });

  it('is served with the base policy completed by the script hash', async () => {
    const policy = documentResponse.headers()['content-security-policy'];
    assert.match(
      policy,
      /^default-src 'self'; img-src 'self' asset: http:\/\/asset\.localhost data: https:; style-src 'self' 'unsafe-inline'; script-src 'sha256-[A-Za-z0-9+/]{43}='$/,
    );
  });

  it('runs its module script without a policy violation', async () => {
    // The root element is only filled by the bundle, so text in it proves it ran.
    await page.locator('#root h1').waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('#root h1').textContent(), 'Site hesabınızla giriş yapın');
    assert.equal(await page.getAttribute('html', 'lang'), 'tr');
    assert.equal(await page.title(), 'Morven Hald');
    assert.deepEqual(await violations(), []);
  });

  it('loads its fonts and images from its own origin', async () => {
    const loaded = await page.evaluate(async () => {
      await document.fonts.load('600 16px Cinzel');
      await document.fonts.load('400 16px "Alegreya Sans"');
      return {
        cinzel: document.fonts.check('600 16px Cinzel'),
        alegreya: document.fonts.check('400 16px "Alegreya Sans"'),
        emblem: document.querySelector('img.login-logo').src,
      };
    });
    assert.deepEqual([loaded.cinzel, loaded.alegreya], [true, true]);
    assert.match(
      loaded.emblem,
      new RegExp(`^${launcher.origin.replace(/\./g, '\\.')}/assets/logo-[A-Za-z0-9_-]{8}\\.png$`),
    );
    assert.deepEqual(await violations(), []);
  });

  it('refuses an inline script injected into the page', async () => {
    const outcome = await page.evaluate(() =>
      new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), {
          once: true,
        });
        setTimeout(() => resolve(null), 3_000);
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.head.append(script);
      }).then((directive) => ({
        directive,
        ran: window.__inlineRan === true,
      })),
    );
    assert.equal(outcome.ran, false);
    assert.match(outcome.directive, /^script-src(-elem)?$/);
  });

  async function loadImage(src) {
    return page.evaluate(
      (url) =>
        new Promise((resolve) => {
          let violated = false;
          const onViolation = (e) => {
            if (e.blockedURI.startsWith(url.slice(0, 20))) violated = true;
          };
          document.addEventListener('securitypolicyviolation', onViolation);
          const img = new Image();
          const done = (loaded) => {
            // Violation events are queued as a task: let them arrive first.
            setTimeout(() => {
              document.removeEventListener('securitypolicyviolation', onViolation);
              resolve({ loaded, violated, width: img.naturalWidth });
            }, 50);
          };
          img.onload = () => done(true);
          img.onerror = () => done(false);
          img.src = url;
          document.body.append(img);
        }),
      src,
    );
  }

  it('refuses an image from a plain http address other than its own', async () => {
    const other = `http://127.0.0.1:${launcher.port + 1 === 65536 ? 1 : launcher.port + 1}/bild.png`;
    assert.deepEqual(await loadImage(other), {
      loaded: false,
      violated: true,
      width: 0,
    });
  });

  it('shows an image from a data address', async () => {
    assert.deepEqual(await loadImage(ONE_PIXEL_PNG), {
      loaded: true,
      violated: false,
      width: 1,
    });
  });

  it('lets an https image through the policy', async () => {
    // Nothing listens there, so it fails to load, but by the network, not the policy.
    const result = await loadImage('https://127.0.0.1:1/haber.png');
    assert.deepEqual(result, { loaded: false, violated: false, width: 0 });
  });
});
