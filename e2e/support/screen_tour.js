// Every screen a player reaches, driven through the page's own fields and
// buttons and photographed at each stop: an async function expression, run the
// same way in Chromium and in the desktop window, so their pictures can be laid
// side by side. `shoot(name)` takes the picture and resolves once it is taken.
// `route` is "player" (the demo world: sign-in to settings) or "update" (a world
// offering a mandatory launcher update). `open(request)`, where given, opens a
// drop-down with a real click at the request's point and answers what its list
// looked like (headless Chromium draws that list outside the page, so only the
// window is asked). The answer: the screens photographed, the list's reading,
// or the error that stopped the tour.
async (route, shoot, open) => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test, what, ms = 20000) => {
    const started = Date.now();
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() - started > ms) throw new Error(`no ${what}`);
      await pause(50);
    }
  };
  const $ = (selector) => document.querySelector(selector);
  const text = (selector) => $(selector)?.textContent ?? null;
  // Still: nothing has changed for a moment, every image and font is in and two
  // frames have been drawn since.
  const settle = async () => {
    await new Promise((resolve) => {
      let quiet;
      const observer = new MutationObserver(() => {
        clearTimeout(quiet);
        quiet = setTimeout(done, 500);
      });
      const done = () => {
        observer.disconnect();
        clearTimeout(limit);
        resolve();
      };
      const limit = setTimeout(done, 6000);
      observer.observe(document, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
      quiet = setTimeout(done, 500);
    });
    await document.fonts.ready;
    await until(() => [...document.images].every((image) => image.complete), 'images', 5000);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await pause(100);
  };
  const shots = [];
  const stop = async (name) => {
    await settle();
    // No caret blinking in one picture and not in the other.
    document.activeElement?.blur?.();
    await pause(50);
    await shoot(name);
    shots.push(name);
  };
  const type = (input, value) => {
    input.focus();
    input.value = value;
    input.dispatchEvent(new InputEvent('input', { bubbles: true, data: value }));
  };
  const submit = () => $('button[type="submit"]');
  const rail = (label) => $(`.rail button[aria-label="${label}"]`);
  const go = async (label, selector) => {
    rail(label).click();
    await until(() => $(selector), `${label} page`);
  };

  try {
    await until(() => $('.screen') && !$('[data-state="loading"]'), 'first screen');
    if (route === 'update') {
      await until(() => $('.update-box'), 'update screen');
      await stop('update');
      return { shots };
    }
    const name = await until(() => $('input[name="username"]'), 'sign-in');
    await stop('sign-in');
    type(name, 'IkiAdim');
    type($('input[name="password"]'), 'demo1234');
    await until(() => !submit().disabled, 'enabled button');
    submit().click();
    const code = await until(() => $('input[name="code"]'), 'code field');
    await stop('two-step');
    type(code, '123456');
    await until(() => !submit().disabled, 'enabled button');
    submit().click();
    await until(() => $('.shell[data-state="idle"]'), 'idle shell', 30000);
    await until(() => text('.server-text') === '23 kişi çevrimiçi', 'server state');
    await until(() => $('.home .hero-play-label'), 'play button');
    await stop('home');

    await go('Profil', '.profile-page, .page.profile');
    await stop('profile');

    await go('Modlar', '.mods-page');
    await until(() => $('.mods-page [data-project]'), 'catalogue results');
    await stop('mods');

    await go('Galeri', '.gallery-page');
    const tile = await until(() => $('.gallery-tile'), 'gallery tile');
    await stop('gallery');
    tile.click();
    await until(() => $('.gallery-viewer'), 'viewer');
    await stop('gallery-viewer');
    $('.gallery-viewer').click();
    await until(() => !$('.gallery-viewer'), 'viewer closed');

    await go('Konsol', '.console-page, .page.console');
    await until(() => !/Yükleniyor/.test($('.console-page, .page.console').textContent), 'log');
    await stop('console');

    await go('Ayarlar', '.settings-tab');
    const tabs = [...document.querySelectorAll('.settings-tab')];
    for (const [index, tab] of tabs.entries()) {
      tab.click();
      await until(() => tab.classList.contains('on'), 'chosen tab');
      await stop(`settings-${index + 1}`);
    }
    if (!open) return { shots };
    // The first tab's drop-down, opened, beside the colours its options ask for.
    tabs[0].click();
    const select = await until(() => $('.set-select'), 'drop-down');
    await settle();
    const box = select.getBoundingClientRect();
    const list = await open({
      x: Math.round(box.x + box.width / 2),
      y: Math.round(box.y + box.height / 2),
      option: getComputedStyle(select.options[1]).backgroundColor,
      chosen: getComputedStyle(select.selectedOptions[0]).backgroundColor,
    });
    return { shots, list };
  } catch (error) {
    return { shots, error: String(error), at: document.body.innerText.slice(0, 400) };
  }
};
