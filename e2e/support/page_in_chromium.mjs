// The embedded page in Chromium at the window's size, read by page_probe.js.
//
// As a program: node page_in_chromium.mjs [screenshot.png] prints one JSON line,
// the probe's result with the policy violations seen; the window's test compares
// its own reading with it. MH_LAUNCHER names the launcher as for the journeys.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from './session.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

export async function probeSource() {
  const source = await readFile(path.join(HERE, 'page_probe.js'), 'utf8');
  return source.trim().replace(/;$/, '');
}

// Opens the page at the window's size and reads it once loaded. Motion is
// reduced here as in the window's test, so both stand still when they are
// photographed.
export async function readPage(session) {
  const { page, violations } = await session.openPage();
  const reading = await page.evaluate(`(${await probeSource()})()`);
  return { page, reading: { ...reading, violations: await violations() } };
}

async function main(screenshot) {
  const session = await startSession();
  try {
    const { page, reading } = await readPage(session);
    if (screenshot) await page.screenshot({ path: screenshot });
    process.stdout.write(JSON.stringify(reading) + '\n');
  } finally {
    await session.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main(process.argv[2]).catch((error) => {
    process.stderr.write(`${error.stack ?? error}\n`);
    process.exit(1);
  });
}
