// Where a screen's idle processor time goes in headless chromium: the screen
// settles, then a trace of MH_TRACE_SECONDS (5 by default) is taken and its
// complete events are summed by process, thread and name, as milliseconds of
// processor time per second (the first column; the wall time beside it).
// MH_TRACE_SCREEN is sign-in (the default), home or profile; MH_TRACE_CSS is
// a style sheet added to the settled page, to try a change without a build;
// MH_TRACE_TOP is how many rows are printed (45).
//
//   node bench/page-idle/trace.mjs
//   MH_TRACE_CSS='.aura{display:none}' node bench/page-idle/trace.mjs

import { readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  CHROMIUM_ARGS,
  chromium,
  openScreen,
  prepareAccount,
  SCREENS,
  startLauncher,
  startWorld,
  WINDOW,
} from './screens.mjs';

const SECONDS = Number(process.env.MH_TRACE_SECONDS ?? 5);
const SCREEN = process.env.MH_TRACE_SCREEN ?? 'sign-in';
const ROWS = Number(process.env.MH_TRACE_TOP ?? 45);
const SETTLE_MS = 4000;
const CATEGORIES = ['viz', 'cc', 'gpu', 'blink', 'toplevel', 'benchmark'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The screens by their short names: sign-in, home, profile.
function chosenScreen() {
  const screen = SCREENS.find((s) => s.name.split(',')[0] === SCREEN);
  if (!screen) throw new Error(`no screen "${SCREEN}": sign-in, home or profile`);
  return screen;
}

async function takeTrace(file) {
  const screen = chosenScreen();
  const world = await startWorld();
  const launcher = await startLauncher({ env: world.env });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    await prepareAccount(launcher, screen);
    const context = await browser.newContext({ viewport: WINDOW });
    const page = await context.newPage();
    await openScreen(page, launcher.url, screen);
    if (process.env.MH_TRACE_CSS) await page.addStyleTag({ content: process.env.MH_TRACE_CSS });
    await sleep(SETTLE_MS);
    await browser.startTracing(page, { path: file, categories: CATEGORIES });
    await sleep(SECONDS * 1000);
    await browser.stopTracing();
  } finally {
    await browser.close();
    await launcher.stop();
    await world.stop();
  }
}

// Complete events summed by "process/thread/name"; nested events are counted
// in their own row as well as in their parents'.
function summarise(events) {
  const names = new Map();
  for (const e of events) {
    if (e.ph !== 'M') continue;
    if (e.name === 'process_name') names.set(`${e.pid}`, e.args.name);
    if (e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const rows = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue;
    const key = `${names.get(`${e.pid}`) ?? e.pid}/${names.get(`${e.pid}:${e.tid}`) ?? e.tid}/${e.name}`;
    const row = rows.get(key) ?? { count: 0, wall: 0, cpu: 0 };
    row.count += 1;
    row.wall += e.dur;
    row.cpu += e.tdur ?? 0;
    rows.set(key, row);
  }
  return [...rows].sort((a, b) => b[1].cpu - a[1].cpu);
}

const file = path.join(tmpdir(), `mh-page-trace-${process.pid}.json`);
try {
  await takeTrace(file);
  const trace = JSON.parse(await readFile(file, 'utf8'));
  const perSecond = (microseconds) => (microseconds / 1000 / SECONDS).toFixed(2).padStart(7);
  console.log(`${SCREEN}: ms of processor time per second (wall beside it) over ${SECONDS} s`);
  for (const [key, row] of summarise(trace.traceEvents ?? trace).slice(0, ROWS)) {
    console.log(`${perSecond(row.cpu)} ${perSecond(row.wall)} ${String(row.count).padStart(6)}  ${key}`);
  }
} finally {
  await rm(file, { force: true });
}
