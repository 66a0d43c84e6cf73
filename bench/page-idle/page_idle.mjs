// The page's processor cost while the player leaves it alone: each screen
// stands for MH_BENCH_IDLE_SECONDS (20 by default) after it has settled, and
// the processor time of the whole process tree over that stretch is printed as
// a share of one core. Headless chromium against --serve (the browser and its
// renderer, GPU and utility processes), and the GTK window under Xvfb (the
// launcher and WebKit's web and network processes). Each screen is measured
// beside the same screen with reduced motion, the floor, in the same run; the
// hidden window (the "hide" close behaviour during play) is measured beside
// the shown home page with reduced motion. MH_BENCH_IDLE_ONLY (a regular
// expression over "chromium: <screen>" and "window: <screen>") measures only the
// screens it matches, with their floors.

import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import {
  CHROMIUM_ARGS,
  chromium,
  openScreen,
  prepareAccount,
  SCREENS,
  startLauncher,
  startWorld,
  TOP,
  WINDOW,
} from './screens.mjs';

const BUILD = process.env.MH_BUILD_DIR ?? path.join(TOP, 'build', 'dev');
const WINDOW_PROGRAM = path.join(BUILD, 'bench', 'page-idle', 'window_idle_bench');
const STAND = Number(process.env.MH_BENCH_IDLE_SECONDS ?? 20);
// Start-up, the status check and every entry animation are over by then.
const SETTLE = Number(process.env.MH_BENCH_IDLE_SETTLE ?? 8);
const TICKS = 100; // USER_HZ
const ONLY = new RegExp(process.env.MH_BENCH_IDLE_ONLY ?? '');
const wanted = (engine, name) => ONLY.test(`${engine}: ${name}`);

const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

// Processor ticks (user + system) of every process in the tree below `root`, by pid.
async function treeTicks(root) {
  const parents = new Map();
  const ticks = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = await readFile(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(entry), Number(fields[1]));
    ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
  }
  const inTree = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!inTree.has(pid) && inTree.has(parent)) {
        inTree.add(pid);
        grew = true;
      }
    }
  }
  return new Map([...inTree].filter((pid) => ticks.has(pid)).map((pid) => [pid, ticks.get(pid)]));
}

// The tree's processor time over STAND seconds as a share of one core (%).
async function standAlone(root) {
  const before = await treeTicks(root);
  const began = process.hrtime.bigint();
  await sleep(STAND);
  const after = await treeTicks(root);
  const seconds = Number(process.hrtime.bigint() - began) / 1e9;
  let used = 0;
  for (const [pid, now] of after) used += now - (before.get(pid) ?? 0);
  // The machine's one-minute load average at the end of the stretch, beside
  // the figure: other work on a shared machine slows the page's frames too.
  return { share: (100 * used) / TICKS / seconds, processes: after.size, load: loadavg()[0] };
}

// ---- headless chromium against --serve ----

async function inChromium(server, url, screen, reduced) {
  const browser = await chromium.connect(server.wsEndpoint());
  try {
    const context = await browser.newContext({ viewport: WINDOW });
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: reduced ? 'reduce' : 'no-preference' });
    await openScreen(page, url, screen);
    await sleep(SETTLE);
    const figure = await standAlone(server.process().pid);
    await context.close();
    return figure;
  } finally {
    await browser.close();
  }
}

async function chromiumFigures(world) {
  const server = await chromium.launchServer({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const results = [];
  try {
    for (const screen of SCREENS.filter((s) => wanted('chromium', s.name))) {
      const launcher = await startLauncher({ env: world.plain.env });
      try {
        await prepareAccount(launcher, screen);
        const moving = await inChromium(server, launcher.url, screen, false);
        const still = await inChromium(server, launcher.url, screen, true);
        results.push({ name: screen.name, moving, still });
      } finally {
        await launcher.stop();
      }
    }
  } finally {
    await server.close();
  }
  return results;
}

// ---- the GTK window under Xvfb ----

async function startDisplay() {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  const number = await new Promise((resolve, reject) => {
    xvfb.once('exit', () => reject(new Error('Xvfb did not start')));
    createInterface({ input: xvfb.stdio[3] }).once('line', (line) => resolve(line.trim()));
  });
  return {
    display: `:${number}`,
    stop: () => new Promise((resolve) => {
      xvfb.once('exit', resolve);
      xvfb.kill('SIGTERM');
    }),
  };
}

function windowEnv(home, worldEnv, display) {
  return {
    ...process.env,
    ...worldEnv,
    APPDATA: path.join(home, 'data'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: home,
    HOME: home,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    // No accessibility bus on the bench's display.
    NO_AT_BRIDGE: '1',
  };
}

// Run in the window's page to leave the home page for another one (the body of
// an async function; the window's bench program runs it after a few seconds).
const railProbe = (label) =>
  `document.querySelector('.rail button[aria-label="${label}"]').click(); return true;`;

async function inWindow(display, worldEnv, { signIn, reduced, hide, rail }) {
  // A launcher of --serve stores the account, so the window opens signed in.
  const serve = await startLauncher({ env: worldEnv, home: await mkdtemp(path.join(tmpdir(), 'mh-bench-idle-')) });
  const home = serve.home;
  try {
    await prepareAccount(serve, { signIn });
    await serve.stop();
    const args = [];
    if (reduced) args.push('--reduced-motion');
    if (hide) args.push('--hide-after', String(Math.max(1, SETTLE - 2)));
    if (rail) {
      const probe = path.join(home, 'rail-probe.js');
      await writeFile(probe, railProbe(rail));
      args.push('--probe-after', String(Math.max(1, SETTLE - 4)), probe);
    }
    const child = spawn(WINDOW_PROGRAM, args, {
      env: windowEnv(home, worldEnv, display),
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    try {
      await sleep(SETTLE);
      if (child.exitCode !== null) throw new Error(`the window ended early (${child.exitCode})`);
      return await standAlone(child.pid);
    } finally {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
  } finally {
    // The web process may still be writing its caches as the window ends.
    await rm(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function windowFigures(world) {
  const screen = await startDisplay();
  try {
    const env = world.plain.env;
    const { display } = screen;
    const rows = [];
    if (wanted('window', 'sign-in')) {
      const moving = await inWindow(display, env, { signIn: false, reduced: false });
      const still = await inWindow(display, env, { signIn: false, reduced: true });
      rows.push({ name: 'sign-in', moving, still });
    }
    const home = wanted('window', 'home, signed in');
    const hidden = wanted('window', 'home, window hidden');
    if (home || hidden) {
      const still = await inWindow(display, env, { signIn: true, reduced: true });
      if (home) {
        const moving = await inWindow(display, env, { signIn: true, reduced: false });
        rows.push({ name: 'home, signed in', moving, still });
      }
      if (hidden) {
        const moving = await inWindow(display, env, { signIn: true, reduced: false, hide: true });
        rows.push({ name: 'home, window hidden', moving, still });
      }
    }
    if (wanted('window', 'profile')) {
      const shown = { signIn: true, rail: 'Profil' };
      const moving = await inWindow(display, env, { ...shown, reduced: false });
      const still = await inWindow(display, env, { ...shown, reduced: true });
      rows.push({ name: 'profile', moving, still });
    }
    return rows;
  } finally {
    await screen.stop();
  }
}

// ---- report ----

const pct = (n) => `${n.toFixed(1).padStart(6)} %`;
const slug = (text) => text.replace(/[^a-z]+/g, '_').replace(/^_|_$/g, '');

function report(engine, key, rows, goal) {
  console.log(`${engine}: processor time over ${STAND} s left alone, share of one core`);
  console.log(
    `  ${'screen'.padEnd(26)} ${'animated'.padStart(8)}  ${'reduced motion'.padStart(14)}  load averages`,
  );
  for (const row of rows) {
    console.log(
      `  ${row.name.padEnd(26)} ${pct(row.moving.share)}  ${pct(row.still.share).padStart(14)}` +
        `  ${row.moving.load.toFixed(1)} / ${row.still.load.toFixed(1)}` +
        `  (${row.moving.processes} processes)`,
    );
  }
  for (const row of rows) {
    const floor = row.name.includes('hidden') ? 'the shown page with reduced motion' : 'the same screen with reduced motion';
    console.log(
      `ratio ${key}_${slug(row.name)}_cpu_share ${(row.moving.share / 100).toFixed(3)} ` +
        `(cores used, left alone; floor ${(row.still.share / 100).toFixed(3)} on ${floor}; goal at most ${goal})`,
    );
  }
}

async function main() {
  for (const program of [WINDOW_PROGRAM]) {
    try {
      await readFile(program);
    } catch {
      throw new Error(`${program} is not built`);
    }
  }
  const plain = await startWorld();
  try {
    const world = { plain };
    const browser = await chromiumFigures(world);
    const window = await windowFigures(world);
    report('headless chromium', 'chromium', browser, '0.10');
    report('GTK window under Xvfb', 'window', window, '0.25');
  } finally {
    await plain.stop();
  }
}

await main();
