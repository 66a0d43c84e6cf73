// File contents as a scenario describes them.
import { createHash } from 'node:crypto';

// Deterministic bytes: SHA-256 in counter mode over the seed.
function generated(size, seed) {
  const out = Buffer.alloc(size);
  let offset = 0;
  for (let block = 0; offset < size; block += 1) {
    const digest = createHash('sha256').update(`${seed}:${block}`).digest();
    offset += digest.copy(out, offset);
  }
  return out;
}

// One of {text}, {base64}, {json}, {size[, seed][, fill: "zeros"]}.
export function contentOf(entry, fallbackSeed) {
  if (typeof entry.text === 'string') return Buffer.from(entry.text, 'utf8');
  if (typeof entry.base64 === 'string') return Buffer.from(entry.base64, 'base64');
  if (entry.json !== undefined) return Buffer.from(JSON.stringify(entry.json, null, 2), 'utf8');
  if (Number.isInteger(entry.size) && entry.size >= 0) {
    if (entry.fill === 'zeros') return Buffer.alloc(entry.size);
    return generated(entry.size, entry.seed ?? fallbackSeed);
  }
  throw new Error(`no content in ${JSON.stringify(entry)}: give text, base64, json or size`);
}

export const sha1 = (bytes) => createHash('sha1').update(bytes).digest('hex');
export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
