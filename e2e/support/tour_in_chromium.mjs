// The screen tour (screen_tour.js) in Chromium through --serve against the test
// world, at the window's size with motion reduced, as the window's test runs it.
//
// As a program: node tour_in_chromium.mjs ROUTE FOLDER writes FOLDER/chromium-NAME.png
// for every stop and prints the tour's answer as one JSON line. ROUTE "player" runs
// the shipped demo world, "update" the demo world offering a launcher update.
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from './session.mjs';
import { prepareTourData } from './tour_data.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

export async function tourSource() {
  const source = await readFile(path.join(HERE, 'screen_tour.js'), 'utf8');
  return source
    .replace(/^\/\/.*\n/gm, '')
    .trim()
    .replace(/;$/, '');
}

// The world of each route: the demo as shipped, or offering an update.
function worldFor(route) {
  if (route === 'update') {
    return (scenario) => {
      scenario.peers.update.offer = true;
    };
  }
  return true;
}

async function main(route, folder) {
  await mkdir(folder, { recursive: true });
  const session = await startSession({ world: worldFor(route) });
  try {
    await prepareTourData(session.launcher.dataFolder);
    const { page } = await session.openPage({
      before: (page) =>
        page.exposeFunction('__mhShoot', async (name) => {
          await page.screenshot({ path: path.join(folder, `chromium-${name}.png`) });
        }),
    });
    const answer = await page.evaluate(
      `(${await tourSource()})(${JSON.stringify(route)}, (name) => window.__mhShoot(name))`,
    );
    process.stdout.write(JSON.stringify(answer) + '\n');
  } finally {
    await session.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main(process.argv[2], process.argv[3]).catch((error) => {
    process.stderr.write(`${error.stack ?? error}\n`);
    process.exit(1);
  });
}
