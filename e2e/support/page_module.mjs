// Loads one of the page's own TypeScript modules into a browser page, compiled
// with the page's TypeScript, so a journey can drive it against the live shell.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const ts = createRequire(path.join(UI, 'package.json'))('typescript');

// The module's exports as a global `name` of the page. The module must not
// import others (the bridge's transport does not).
export async function exposeModule(page, relativePath, name) {
  const source = await readFile(path.join(UI, relativePath), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  await page.evaluate(
    `(() => { const exports = {}; ${outputText}\nwindow[${JSON.stringify(name)}] = exports; })()`,
  );
}
