// Writes the game mirror of the test world (tests/world/lib/game-mirror.mjs) to
// a folder for nginx: the vendor's services under vendor/, the loader's under
// fabric/. Scale 1 is shaped like the real 1.21.4 install: the client and the
// libraries at their real sizes and 4,000 asset objects.
//   node make-mirror.mjs OUT_DIR BASE_URL SCALE
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { fabricMirror, vendorMirror } from '../../tests/world/lib/game-mirror.mjs';

const [out, base, scaleText] = process.argv.slice(2);
const scale = Number(scaleText ?? '1');
const options = {
  assetCount: Math.max(10, Math.round(4000 * scale)),
  maxAssetSize: 800000,
  ...(scale < 1 ? { maxFileSize: Math.max(4096, Math.round(30e6 * scale)) } : {}),
};

let files = 0;
let bytes = 0;
function write(prefix, mirror) {
  for (const [path, body] of mirror.files) {
    const target = join(out, prefix, path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, body);
    files += 1;
    bytes += body.length;
  }
}
write('vendor', vendorMirror(`${base}/vendor`, options));
write('fabric', fabricMirror(`${base}/fabric`, options));
console.log(`mirror ${files} files ${bytes} bytes`);
