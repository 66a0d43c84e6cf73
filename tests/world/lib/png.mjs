// The one PNG writer of the test world and the journeys: 8-bit RGBA or RGB
// pictures drawn by a function of the pixel position, compressed with zlib, so
// that the launcher, chromium and the window decode them like any other.
import { deflateSync } from 'node:zlib';
import { crc32 } from './zip.mjs';

export const kPngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// pixel(x, y) → [r, g, b, a]; with `alpha: false` the picture is RGB and the
// fourth value is not read. `comment` adds a text chunk, so that pictures can
// differ in size without differing in look.
export function makePng(width, height, pixel, { alpha = true, comment } = {}) {
  const channels = alpha ? 4 : 3;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = alpha ? 6 : 2; // RGBA or RGB
  const rows = Buffer.alloc((width * channels + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * channels + 1);
    rows[row] = 0; // no filter
    for (let x = 0; x < width; x += 1) {
      rows.set(pixel(x, y).slice(0, channels), row + 1 + x * channels);
    }
  }
  const chunks = [chunk('IHDR', header)];
  if (comment !== undefined) chunks.push(chunk('tEXt', Buffer.from(`Comment\0${comment}`, 'latin1')));
  chunks.push(chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat([kPngSignature, ...chunks]);
}

// A 64×64 skin whose colours follow the skin layout's regions loosely, in
// the given base colour: head, body, arms and legs, each a shade apart.
export function makeSkin(rgb = [70, 110, 170]) {
  const shade = (k) => rgb.map((c) => Math.max(0, Math.min(255, c + k)));
  return makePng(64, 64, (x, y) => {
    if (y < 16) return x < 32 ? [...shade(40), 255] : [0, 0, 0, 0]; // head (overlay empty)
    if (y < 32) {
      if (x >= 16 && x < 40) return [...shade(0), 255]; // body
      if (x >= 40 && x < 56) return [...shade(-25), 255]; // right arm
      return [...shade(-50), 255]; // right leg
    }
    if (y >= 48) return x < 32 ? [...shade(-50), 255] : [...shade(-25), 255]; // left leg, left arm
    return [0, 0, 0, 0];
  });
}
