// Time to first render of the console with a 4,000-line log and of the gallery
// with 500 screenshots, in chromium against `morvenhald-launcher --serve`, each
// beside a plain list of the same entries built from the same command answer in
// the same page. Each figure is the median of MH_BENCH_RUNS runs (5 by default)
// and prints a line "ratio NAME VALUE (what it compares)".
//
// The console asks for the last 800 lines, so its plain list holds those 800.
// Time to first render: from the click on the rail button (or the start of
// the plain list's command) until the frame after the last row is in the page.

import { mkdir, utimes, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const support = path.join(here, "..", "..", "e2e", "support");
const { startBrowser, startLauncher } = await import(
  path.join(support, "launcher.mjs")
);
const { makePng } = await import(path.join(support, "png.mjs"));

const RUNS = Number(process.env.MH_BENCH_RUNS ?? 5);
const LOG_LINES = 4000;
const SHOTS = 500;
const SHOWN_LINES = 800;

// Every outside service on a closed loopback port: answers fail at once and
// the page still shows its shell and pages.
const DEAD = "http://127.0.0.1:9";
const offline = Object.fromEntries(
  [
    "MH_SITE_URL",
    "MH_MANIFEST_URL",
    "MH_UPDATE_URL",
    "MH_META_URL",
    "MH_ASSETS_URL",
    "MH_FABRIC_URL",
    "MH_CATALOGUE_URL",
    "MH_PROFILE_URL",
    "MH_SESSION_URL",
    "MH_SKIN_TEMPLATE_URL",
  ].map((name) => [name, `${DEAD}/${name.toLowerCase()}`]),
);

const LEVELS = [
  "INFO",
  "INFO",
  "INFO",
  "WARN",
  "INFO",
  "DEBUG",
  "INFO",
  "ERROR",
];

async function prepare(dataFolder) {
  const game = path.join(dataFolder, "game");
  await mkdir(path.join(game, "logs"), { recursive: true });
  let log = "";
  for (let i = 0; i < LOG_LINES; i += 1) {
    const s = String(i % 60).padStart(2, "0");
    log += `[14:${String(Math.floor(i / 60) % 60).padStart(2, "0")}:${s}] [Render thread/${LEVELS[i % 8]}]: Olay ${i}: chunk ${i * 7} yüklendi, ${i % 13} varlık\n`;
  }
  await writeFile(path.join(game, "logs", "latest.log"), log);

  const shots = path.join(game, "screenshots");
  await mkdir(shots, { recursive: true });
  const base = Date.UTC(2026, 0, 1) / 1000;
  for (let i = 0; i < SHOTS; i += 1) {
    const file = path.join(
      shots,
      `2026-ekran-${String(i).padStart(3, "0")}.png`,
    );
    await writeFile(
      file,
      makePng(64, 36, [i % 256, 40, 90], [47, 214, (i * 3) % 256], i),
    );
    await utimes(file, base + i * 600, base + i * 600);
  }
  await writeFile(
    path.join(dataFolder, "account.json"),
    JSON.stringify({ username: "Olcum", token: "bench-token" }),
  );
}

// In the page: click a rail button and wait for the frame after `count` rows of `selector`.
function pageRender({ label, selector, count }) {
  const button = [...document.querySelectorAll(".rail button")].find(
    (b) =>
      b.getAttribute("aria-label") === label || b.textContent.trim() === label,
  );
  if (!button) throw new Error(`no rail button ${label}`);
  return new Promise((resolve) => {
    const began = performance.now();
    button.click();
    const check = () => {
      if (document.querySelectorAll(selector).length >= count) {
        requestAnimationFrame(() =>
          requestAnimationFrame(() => resolve(performance.now() - began)),
        );
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  });
}

// In the page: the same command answer drawn as a plain list, nothing else.
async function plainRender({ command, args, kind }) {
  const began = performance.now();
  const response = await fetch(`/ipc/${command}`, {
    method: "POST",
    body: JSON.stringify(args),
    credentials: "same-origin",
  });
  const { ok } = await response.json();
  const list = document.createElement("ul");
  for (const entry of ok) {
    const item = document.createElement("li");
    if (kind === "log") {
      const time = document.createElement("span");
      time.textContent = entry.time;
      const text = document.createElement("span");
      text.textContent = entry.text;
      item.append(time, text);
    } else {
      const img = document.createElement("img");
      img.loading = "lazy";
      img.src = `/asset/${encodeURIComponent(entry.path)}`;
      const name = document.createElement("span");
      name.textContent = entry.name;
      item.append(img, name);
    }
    list.append(item);
  }
  // Where the pages stand, so the list is laid out and painted like them.
  (document.querySelector(".shell-body") ?? document.body).append(list);
  await new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve)),
  );
  const took = performance.now() - began;
  list.remove();
  return took;
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const launcher = await startLauncher({ env: offline });
  const browser = await startBrowser();
  try {
    await prepare(launcher.dataFolder);
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1180, height: 740 });
    await page.goto(launcher.url, { waitUntil: "load" });
    await page.locator(".rail button").first().waitFor({ timeout: 20_000 });

    const cases = [
      {
        name: "console_4000_lines",
        page: {
          label: "Konsol",
          selector: ".console-line",
          count: SHOWN_LINES,
        },
        plain: { command: "game_log", args: { limit: 800 }, kind: "log" },
        what: `console page with a ${LOG_LINES}-line log (${SHOWN_LINES} shown)`,
      },
      {
        name: "gallery_500_screenshots",
        page: { label: "Galeri", selector: ".gallery-tile", count: SHOTS },
        plain: { command: "screenshots", args: {}, kind: "shots" },
        what: `gallery page with ${SHOTS} screenshots`,
      },
    ];
    const results = [];
    for (const c of cases) {
      const pageTimes = [];
      const plainTimes = [];
      // One warm-up of each, then the measured runs, alternating.
      for (let k = 0; k <= RUNS; k += 1) {
        await page.evaluate(pageRender, {
          label: "Ana sayfa",
          selector: ".rail",
          count: 1,
        });
        const shown = await page.evaluate(pageRender, c.page);
        await page.evaluate(pageRender, {
          label: "Ana sayfa",
          selector: ".rail",
          count: 1,
        });
        const plain = await page.evaluate(plainRender, c.plain);
        if (k > 0) {
          pageTimes.push(shown);
          plainTimes.push(plain);
        }
      }
      results.push({
        ...c,
        shown: median(pageTimes),
        plain: median(plainTimes),
      });
    }
    console.log(`time to first render in chromium (median of ${RUNS} runs):`);
    for (const r of results) {
      console.log(
        `  ${r.what.padEnd(52)} ${r.shown.toFixed(1).padStart(8)} ms`,
      );
      console.log(
        `  ${"the same entries as a plain list".padEnd(52)} ${r.plain.toFixed(1).padStart(8)} ms`,
      );
    }
    for (const r of results) {
      console.log(
        `ratio ${r.name}_vs_plain_list ${(r.shown / r.plain).toFixed(2)} (${r.what} / a plain list of the same entries; 1 is as fast)`,
      );
    }
  } finally {
    await browser.close();
    await launcher.stop();
  }
}

await main();
