// What the loaded page looks like, read the same way in Chromium and in the
// desktop window: an async function expression, evaluated by both, whose result
// is plain JSON. Kept free of browser-only or engine-only features.
async () => {
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => addEventListener('load', resolve, { once: true }));
  }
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

  // Every image the style sheets name, by file name without the build's hash.
  const imageUrls = new Map();
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules) visit(rule.cssRules);
      for (const m of (rule.cssText ?? '').matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
        // A rule holding var() keeps its text as written, escapes and all.
        const src = m[1].replace(/\\(.)/g, '$1');
        const file = /\/assets\/(.+)-[A-Za-z0-9_-]{8}\.(png|jpg)$/.exec(src);
        if (file) imageUrls.set(file[1], src);
      }
    }
  };
  for (const sheet of document.styleSheets) visit(sheet.cssRules);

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

  const title = document.querySelector('#root h1');
  const message = document.querySelector('#root p');
  const backdrop = document.querySelector('#root .backdrop');
  const faces = new Set();
  for (const face of document.fonts) {
    if (face.status === 'loaded') faces.add(`${unquote(face.family)} ${face.weight}`);
  }
  return {
    styleSheets: document.styleSheets.length,
    bodyBackground: getComputedStyle(document.body).backgroundColor,
    backdropBackground: backdrop ? getComputedStyle(backdrop).backgroundColor : null,
    titleFamily: title ? renderedFamily(title) : null,
    titleWeight: title ? getComputedStyle(title).fontWeight : null,
    messageFamily: message ? renderedFamily(message) : null,
    loadedFaces: [...faces].sort(),
    images,
  };
};
