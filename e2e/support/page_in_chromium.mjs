// The embedded page in Chromium at the window's size, read by page_probe.js.
//
// As a program: node page_in_chromium.mjs [screenshot.png] prints one JSON line,
// the probe's result with the policy violations seen; the window's test compares
// its own reading with it. MH_LAUNCHER names the launcher as for the journeys.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, startLauncher, watchPolicy } from './launcher.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const WINDOW_SIZE = { width: 1180, height: 740 };

export async function probeSource() {
  const source = await readFile(path.join(HERE, 'page_probe.js'), 'utf8');
  return source.trim().replace(/;$/, '');
}

// Opens the page in `page` and reads it once settled. Motion is reduced here as
// in the window's test, so both stand still when they are photographed.
export async function readPage(page, url, violations) {
  await page.setViewportSize(WINDOW_SIZE);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(url, { waitUntil: 'load' });
  const reading = await page.evaluate(`(${await probeSource()})()`);
  return { ...reading, violations: await violations() };
}

async function main(screenshot) {
  const launcher = await startLauncher();
  let browser;
  try {
    browser = await startBrowser();
    const page = await browser.context.newPage();
    const violations = await watchPolicy(page);
    const reading = await readPage(page, launcher.url, violations);
    if (screenshot) await page.screenshot({ path: screenshot });
    process.stdout.write(JSON.stringify(reading) + '\n');
  } finally {
    await browser?.close();
    await launcher.stop();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main(process.argv[2]).catch((error) => {
    process.stderr.write(`${error.stack ?? error}\n`);
    process.exit(1);
  });
}
