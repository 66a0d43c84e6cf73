// A Java runtime archive for the host: the machine's JDK behind a small
// bin/java launcher script, laid out as a real runtime archive is (one top
// folder holding bin/ and release), so the launcher's unpacking, its executable
// test and the game's start all run the real thing.
//
// A world serving a Windows launcher under Wine is started with
// MH_WORLD_WINDOWS_JAVA naming a Windows program on the host (the stand-in
// javaw.exe of stand-in-game/java_standin_win32.cpp): the archive then holds
// that program as bin/javaw.exe, the executable the launcher runs there.
import { existsSync, readFileSync } from 'node:fs';

export const kHostJava = '/usr/bin/java';

// The archive's entries for makeZip: [{name, data, mode}].
export function hostJavaEntries({
  release = '21.0.5+11',
  java = kHostJava,
  windowsJava = process.env.MH_WORLD_WINDOWS_JAVA,
} = {}) {
  const top = `jdk-${release}-host/`;
  const releaseEntry = {
    name: `${top}release`,
    data: Buffer.from(`JAVA_VERSION="${release}"\nIMPLEMENTOR="Morven Hald test world"\n`, 'utf8'),
    mode: 0o644,
  };
  if (windowsJava) {
    return [{ name: `${top}bin/javaw.exe`, data: readFileSync(windowsJava), mode: 0o755 }, releaseEntry];
  }
  if (!existsSync(java)) throw new Error(`the host runtime needs a JDK at ${java}`);
  const script = `#!/bin/sh\n# The test world's runtime: the machine's JDK.\nexec ${java} "$@"\n`;
  return [{ name: `${top}bin/java`, data: Buffer.from(script, 'utf8'), mode: 0o755 }, releaseEntry];
}
