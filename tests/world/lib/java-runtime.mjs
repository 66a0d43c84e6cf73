// A Java runtime archive for the host: the machine's JDK behind a small
// bin/java launcher script, laid out as a real runtime archive is (one top
// folder holding bin/ and release), so the launcher's unpacking, its executable
// test and the game's start all run the real thing.
import { existsSync } from 'node:fs';

export const kHostJava = '/usr/bin/java';

// The archive's entries for makeZip: [{name, data, mode}].
export function hostJavaEntries({ release = '21.0.5+11', java = kHostJava } = {}) {
  if (!existsSync(java)) throw new Error(`the host runtime needs a JDK at ${java}`);
  const top = `jdk-${release}-host/`;
  const script = `#!/bin/sh\n# The test world's runtime: the machine's JDK.\nexec ${java} "$@"\n`;
  return [
    { name: `${top}bin/java`, data: Buffer.from(script, 'utf8'), mode: 0o755 },
    { name: `${top}release`, data: Buffer.from(`JAVA_VERSION="${release}"\nIMPLEMENTOR="Morven Hald test world"\n`, 'utf8'), mode: 0o644 },
  ];
}
