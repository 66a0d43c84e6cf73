// Starts the test world (tests/world) on a scenario for a journey, and hands
// back the development overrides that point the launcher at it.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WORLD = path.join(TOP, 'tests', 'world', 'main.mjs');

export const SCENARIOS = path.join(TOP, 'tests', 'world', 'scenarios');

function readyLine(child, timeoutMs) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(
      () => reject(new Error(`world not ready within ${timeoutMs} ms`)),
      timeoutMs,
    );
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`world exited early (${code ?? signal})`));
    });
    lines.on('line', (line) => {
      let info;
      try {
        info = JSON.parse(line);
      } catch {
        return;
      }
      if (info.world !== 'ready') return;
      clearTimeout(timer);
      resolve(info);
    });
  });
}

// The world reads its standard input and ends when it closes, so a journey
// that dies takes it along.
export async function startWorld(scenario) {
  const child = spawn(process.execPath, [WORLD, '--scenario', scenario, '--stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let info;
  try {
    info = await readyLine(child, 20_000);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...info,
    async admin(route, method = 'GET') {
      const response = await fetch(`${info.admin}${route}`, { method });
      return response.json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
