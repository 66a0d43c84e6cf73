// Starts the test world (tests/world) for a journey: one scenario, written to
// a temporary file, and the launcher's development overrides it answers with.

import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WORLD = path.join(TOP, 'tests', 'world', 'main.mjs');

// The demo's scenario, as a starting point a journey may change.
export async function demoScenario() {
  const file = path.join(TOP, 'tests', 'world', 'scenarios', 'demo.json');
  return JSON.parse(await readFile(file, 'utf8'));
}

export async function startWorld(scenario, timeoutMs = 20_000) {
  const folder = await mkdtemp(path.join(tmpdir(), 'mh-e2e-world-'));
  const file = path.join(folder, 'scenario.json');
  await writeFile(file, JSON.stringify(scenario));
  // --stdin: the world ends with this process even when a journey dies.
  const child = spawn(process.execPath, [WORLD, '--scenario', file, '--stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const info = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the world did not get ready')), timeoutMs);
      child.once('exit', (code) => reject(new Error(`the world exited early (${code})`)));
      createInterface({ input: child.stdout }).on('line', (line) => {
        if (!line.startsWith('{')) return;
        const parsed = JSON.parse(line);
        if (parsed.world !== 'ready') return;
        clearTimeout(timer);
        resolve(parsed);
      });
    });
    return {
      ...info,
      async stop() {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
        await rm(folder, { recursive: true, force: true });
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
}
