// The test world for a journey: started from a scenario file, ended with its
// standard input, so a journey that dies takes it along.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WORLD = path.join(TOP, 'tests', 'world', 'main.mjs');
export const DEMO_SCENARIO = path.join(TOP, 'tests', 'world', 'scenarios', 'demo.json');

// Resolves once every peer listens, with the launcher's overrides in `env`.
export async function startWorld(scenario = DEMO_SCENARIO, timeoutMs = 30_000) {
  const child = spawn(process.execPath, [WORLD, '--scenario', scenario, '--stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no world within ${timeoutMs} ms`)), timeoutMs);
    const fail = (why) => {
      clearTimeout(timer);
      reject(new Error(why));
    };
    child.once('error', (error) => fail(`cannot start the world: ${error.message}`));
    child.once('exit', (code, signal) => fail(`the world exited early (${code ?? signal})`));
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (!line.startsWith('{')) return;
      const info = JSON.parse(line);
      if (info.world !== 'ready') return;
      clearTimeout(timer);
      resolve(info);
    });
  }).catch(async (error) => {
    child.kill('SIGKILL');
    await exited;
    throw error;
  });
  return {
    ...ready,
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
