// The opener as the page reaches it through the served launcher: the links and
// the game folder reach the recorder on the launcher's PATH, and a path outside
// the game folder reaches nothing.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { command, startLauncher } from './support/launcher.mjs';

describe('the opener', () => {
  let launcher;
  before(async () => {
    launcher = await startLauncher();
  });
  after(async () => {
    await launcher?.stop();
  });

  it('opens the chat link and the game folder, and nothing outside it', async () => {
    const gameFolder = path.join(launcher.dataFolder, 'game');
    assert.deepEqual(await command(launcher, 'open_link', { id: 'Discord' }), {
      error: 'bilinmeyen bağlantı: Discord',
    });
    // No game folder yet: nothing to find in it.
    assert.deepEqual(await command(launcher, 'open_path', { path: '/etc' }), {
      error: 'Yol bulunamadı.',
    });
    assert.deepEqual(await launcher.opened(), []);

    assert.deepEqual(await command(launcher, 'open_link', { id: 'discord' }), { ok: null });
    assert.deepEqual(await command(launcher, 'open_game_folder'), { ok: null });
    assert.deepEqual(await command(launcher, 'open_path', { path: '/etc' }), {
      error: 'Bu yol oyun klasörünün dışında.',
    });
    await mkdir(path.join(gameFolder, 'screenshots'), { recursive: true });
    assert.deepEqual(
      await command(launcher, 'open_path', { path: path.join(gameFolder, 'screenshots', '..') }),
      { ok: null },
    );
    const opened = await launcher.opened();
    assert.equal(opened.length, 3);
    assert.match(opened[0], /^https:\/\//);
    assert.deepEqual(opened.slice(1), [gameFolder, gameFolder]);
  });
});
