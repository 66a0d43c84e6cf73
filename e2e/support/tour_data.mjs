// What the screen tour finds in the data folder, the same for the window and for
// Chromium: three screenshots with fixed dates and a game log.
//
// As a program: node tour_data.mjs DATA_FOLDER (the launcher's Morvenhald folder).
import { mkdir, utimes, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gradientPng } from './png.mjs';

// Three screenshots in the game folder, dated 1, 2 and 3 December 2026 at noon
// UTC, each of another size.
export async function writeScreenshots(gameFolder) {
  const shots = path.join(gameFolder, 'screenshots');
  await mkdir(shots, { recursive: true });
  const pictures = [
    ['2026-12-01_20.15.03.png', gradientPng(320, 180, [20, 40, 90], [47, 214, 192]), 0],
    ['2026-12-02_21.00.00.png', gradientPng(320, 180, [120, 30, 30], [224, 183, 87], 4000), 1],
    ['2026-12-03_09.30.12.png', gradientPng(320, 180, [10, 90, 40], [246, 223, 164], 1000), 2],
  ];
  for (const [name, bytes, day] of pictures) {
    const target = path.join(shots, name);
    await writeFile(target, bytes);
    const when = new Date(Date.UTC(2026, 11, 1 + day, 12)).getTime() / 1000;
    await utimes(target, when, when);
  }
}

export async function prepareTourData(dataFolder) {
  const game = path.join(dataFolder, 'game');
  await writeScreenshots(game);
  await mkdir(path.join(game, 'logs'), { recursive: true });
  let log = '';
  for (let i = 0; i < 40; i += 1) {
    const tag = i % 10 === 3 ? 'WARN' : i === 39 ? 'ERROR' : 'INFO';
    log += `[12:00:${String(i).padStart(2, '0')}] [Render thread/${tag}]: satır ${i}\n`;
  }
  await writeFile(path.join(game, 'logs', 'latest.log'), log);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  prepareTourData(process.argv[2]).catch((error) => {
    process.stderr.write(`${error.stack ?? error}\n`);
    process.exit(1);
  });
}
