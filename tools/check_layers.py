#!/usr/bin/env python3
"""Fails when a core source includes a folder its layer may not reach.

The core is layered: base, then files (the file primitives), then platform,
then store (the records, whose token platform/ seals), then net, then game,
online and logs. A folder may include its own headers and those of the
layers below it, never a layer above or a sibling of its own layer. Usage:

    check_layers.py [CORE_DIR [STAMP]]

Prints one line per wrong include and exits 1; on success writes STAMP, if
given, so the build reruns the check only when a source changes.
"""
import pathlib
import re
import sys

LAYERS = [
    {"base"},
    {"files"},
    {"platform"},
    {"store"},
    {"net"},
    {"game", "online", "logs"},
]
# Headers generated into the build tree, reachable from every layer.
GENERATED = {"mh"}
# Known edges against the layering, each with the reason it is still there.
# An entry that no longer matches an include fails the check, so the list
# shrinks as the edges are mended.
EXCEPTIONS: set = set()
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.MULTILINE)


def rank(folder):
    for i, layer in enumerate(LAYERS):
        if folder in layer:
            return i
    return None


def allowed(source, target):
    if target == source or target in GENERATED:
        return True
    s, t = rank(source), rank(target)
    return s is not None and t is not None and t < s


def included_folder(kind, name):
    """The core folder an include names, '' for one beside the source, None for none."""
    parts = name.split("/")
    if len(parts) == 1:
        return "" if kind == '"' else None
    if kind == "<" and rank(parts[0]) is None:
        return None  # a system or library header such as <linux/limits.h>
    return parts[0]


def faults_in(core):
    faults = []
    used = set()
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or not path.is_file():
            continue
        relative = path.relative_to(core)
        folder = relative.parts[0]
        if len(relative.parts) == 1 or rank(folder) is None:
            faults.append(f"{path}: {folder!r} is not a folder of a layer")
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            target = included_folder(match.group(1), match.group(2))
            line = text.count("\n", 0, match.start()) + 1
            if target is None or target == "":
                continue
            if target == "..":
                faults.append(f"{path}:{line}: include by a relative path out of the folder")
            elif not allowed(folder, target):
                key = (relative.as_posix(), target)
                if key in EXCEPTIONS:
                    used.add(key)
                else:
                    faults.append(f"{path}:{line}: {folder}/ may not include {target}/")
    for source, target in sorted(EXCEPTIONS - used):
        faults.append(f"{core / source}: listed exception to {target}/ is no longer needed; remove it")
    return faults


def main(argv):
    core = pathlib.Path(argv[1] if len(argv) > 1 else "launcher/core")
    if not core.is_dir():
        print(f"check_layers: no folder {core}", file=sys.stderr)
        return 2
    faults = faults_in(core)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("check_layers: the allowed edges are base <- files <- platform <- store <- net"
              " <- game/online/logs", file=sys.stderr)
        return 1
    if len(argv) > 2:
        pathlib.Path(argv[2]).write_text("layers ok\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
