// The test world (tests/world) for the journeys: the demo scenario, changed
// where a journey needs it, on loopback, until stop() or the journey's end.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const DEMO = path.join(TOP, 'tests', 'world', 'scenarios', 'demo.json');

// `change` receives the demo scenario and may alter it in place; without it the
// world runs the shipped demo file itself, as `scripts/run --demo` does.
export async function startWorld(change) {
  const folder = await mkdtemp(path.join(tmpdir(), 'mh-e2e-world-'));
  let file = DEMO;
  if (change) {
    const scenario = JSON.parse(await readFile(DEMO, 'utf8'));
    change(scenario);
    file = path.join(folder, 'scenario.json');
    await writeFile(file, JSON.stringify(scenario));
  }
  // --stdin: the world ends when this process closes its input, even if killed.
  const child = spawn(
    process.execPath,
    [path.join(TOP, 'tests', 'world', 'main.mjs'), '--scenario', file, '--stdin'],
    { cwd: TOP, stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test world did not come up')), 120_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the test world ended early (${code})`));
    });
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  }).catch(async (error) => {
    child.kill('SIGKILL');
    await rm(folder, { recursive: true, force: true });
    throw error;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...ready,
    env: ready.env,
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
      await rm(folder, { recursive: true, force: true });
    },
  };
}
