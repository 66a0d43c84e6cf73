// Prints a servers.dat as the npm NBT reader parses it (big-endian, no
// compression): {"parsed": the tag tree, "size": the bytes it took}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../world/package.json', import.meta.url));
const nbt = require('prismarine-nbt');

const data = readFileSync(process.argv[2]);
const { parsed, metadata } = await nbt.parse(data, 'big');
process.stdout.write(JSON.stringify({ parsed, size: metadata.size }));
