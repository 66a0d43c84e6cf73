// What the loaded page looks like, read the same way in Chromium and in the
// desktop window: an async function expression, evaluated by both, whose result
// is plain JSON. Kept free of browser-only or engine-only features.
async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => addEventListener('load', resolve, { once: true }));
  }
  // Past start-up: the shell shows itself busy until the start-up answers
  // decide the first screen, which may take longer than a quiet moment.
  for (let waited = 0; waited < 15000; waited += 50) {
    if (document.querySelector('.screen') && !document.querySelector('[data-state="loading"]')) {
      break;
    }
    await pause(50);
  }
  // Settled: the page has stopped changing for a moment (answers from the back
  // end arrive after the load), at most five seconds.
  await new Promise((resolve) => {
    let quiet;
    const observer = new MutationObserver(() => {
      clearTimeout(quiet);
      quiet = setTimeout(done, 400);
    });
    const done = () => {
      observer.disconnect();
      clearTimeout(limit);
      resolve();
    };
    const limit = setTimeout(done, 5000);
    observer.observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    quiet = setTimeout(done, 400);
  });
  await document.fonts.ready;

  const unquote = (name) => name.trim().replace(/^["']|["']$/g, '');
  const generic = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui']);
  const canvas = document.createElement('canvas').getContext('2d');

  // The first family of the element's stack that the engine can draw its text
  // with: a family it lacks leaves the fallback's width unchanged.
  const renderedFamily = (element) => {
    const style = getComputedStyle(element);
    const text = element.textContent;
    const width = (stack) => {
      canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${stack}`;
      return canvas.measureText(text).width;
    };
    for (const family of style.fontFamily.split(',').map(unquote)) {
      if (generic.has(family)) return family;
      const named = `"${family}"`;
      if (width(`${named}, monospace`) !== width('monospace')) return family;
      if (width(`${named}, serif`) !== width('serif')) return family;
    }
    return 'none';
  };

  // For each font the page asks for (first family and weight) where it shows
  // text, the family that drew it.
  const fonts = {};
  for (const element of document.body.querySelectorAll('*')) {
    const ownText = [...element.childNodes].some(
      (node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '',
    );
    if (!ownText || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    const asked = `${unquote(style.fontFamily.split(',')[0])} ${style.fontWeight}`;
    fonts[asked] ??= renderedFamily(element);
  }

  // Every image the style sheets and the document name, by file name without
  // the build's hash.
  const imageUrls = new Map();
  const note = (written) => {
    // A rule holding var() keeps its text as written, escapes and all.
    const src = written.replace(/\\(.)/g, '$1');
    const file = /\/assets\/(.+)-[A-Za-z0-9_-]{8}\.(png|jpg)$/.exec(src);
    if (file) imageUrls.set(file[1], src);
  };
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules) visit(rule.cssRules);
      for (const m of (rule.cssText ?? '').matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
        note(m[1]);
      }
    }
  };
  for (const sheet of document.styleSheets) visit(sheet.cssRules);
  for (const image of document.images) note(image.src);

  const naturalWidth = (src) =>
    new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(image.naturalWidth);
      image.onerror = () => resolve(0);
      image.src = src;
    });
  const images = {};
  for (const name of [...imageUrls.keys()].sort()) {
    images[name] = await naturalWidth(imageUrls.get(name));
  }

  const faces = new Set();
  for (const face of document.fonts) {
    if (face.status === 'loaded') faces.add(`${unquote(face.family)} ${face.weight}`);
  }
  const title = document.querySelector('h1');
  const screen = document.querySelector('.screen');
  // Whether a decoration is drawn at all (reduced motion leaves them out).
  const drawn = (selector) => {
    const element = document.querySelector(selector);
    return element ? getComputedStyle(element).display !== 'none' : null;
  };
  // Two frames, so what was read is also what is drawn.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await pause(50);
  return {
    styleSheets: document.styleSheets.length,
    reducedMotion: matchMedia('(prefers-reduced-motion: reduce)').matches,
    bodyBackground: getComputedStyle(document.body).backgroundColor,
    screen: screen ? [...screen.classList].filter((name) => name !== 'screen').join(' ') : null,
    decorations: { aura: drawn('.aura'), motes: drawn('.motes'), frame: drawn('.ornate-frame') },
    titleFamily: title ? renderedFamily(title) : null,
    fonts,
    loadedFaces: [...faces].sort(),
    images,
  };
};
