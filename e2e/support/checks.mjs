// What every journey checks on each screen: no console error, and an
// accessibility smoke check with axe-core, which runs in the page through the
// driver (not a script element, so the page's policy is not loosened for it).
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ARTEFACTS = path.join(TOP, 'build', 'dev', 'test-logs');
const require = createRequire(import.meta.url);

// Collects the page's console errors and uncaught exceptions from now on.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // Chromium asks for a favicon of its own accord; the window never does.
    if (message.location().url?.endsWith('/favicon.ico')) return;
    errors.push(`${message.text()} (${message.location().url ?? ''})`);
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  return () => errors.slice();
}

let axeSource;

// The violations of impact "serious" or "critical" on the page as it stands,
// each as "rule: targets". `imposed` maps a rule to a selector of the elements
// whose look the design fixes (their colours, say); those nodes are left out.
export async function seriousAccessibilityViolations(page, imposed = {}) {
  axeSource ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  return page.evaluate(
    `(async () => {
      ${axeSource}
      const imposed = ${JSON.stringify(imposed)};
      const results = await axe.run(document, { resultTypes: ['violations'] });
      const kept = (rule, node) => {
        const element = document.querySelector(node.target[0]);
        return !(imposed[rule] && element && element.matches(imposed[rule]));
      };
      return results.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, nodes: v.nodes.filter((n) => kept(v.id, n)) }))
        .filter((v) => v.nodes.length > 0)
        .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    })()`,
  );
}

// Keeps a picture of the screen as a test artefact.
export async function keepScreenshot(page, name) {
  await mkdir(ARTEFACTS, { recursive: true });
  const file = path.join(ARTEFACTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
