#!/usr/bin/env python3
"""Builds test archives with Python's zipfile, including the hostile ones.

usage: zip_builder.py OUT.zip SPEC.json

SPEC: {"entries": [{"name": str, "text": str, "mode": int, "dos": bool, "stored": bool,
                    "symlink": str, "flip_byte": bool}],
       "bomb": {"count": int, "size": int, "same_name": bool, "declared": int}}
A flipped byte changes the stored data after its checksum was written. A bomb
repeats one highly compressed entry, written by hand so it is quick to build;
its headers may declare a size other than the data's.
"""
import json
import struct
import sys
import zipfile
import zlib


def write_entries(out, entries):
    flips = []
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            data = entry.get("text", "").encode()
            if "symlink" in entry:
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
                data = entry["symlink"].encode()
            elif entry.get("dos"):
                info.create_system = 0
                info.external_attr = 0x20  # the archive bit, no Unix mode
            elif "mode" in entry:
                info.create_system = 3
                info.external_attr = (entry["mode"] & 0xFFFF) << 16
            archive.writestr(info, data)
            if entry.get("flip_byte"):
                flips.append(entry["name"])
    if flips:
        with zipfile.ZipFile(out) as archive:
            offsets = []
            for name in flips:
                info = archive.getinfo(name)
                offsets.append(info.header_offset)
        with open(out, "r+b") as f:
            for offset in offsets:
                f.seek(offset + 26)
                name_length, extra_length = struct.unpack("<HH", f.read(4))
                data_at = offset + 30 + name_length + extra_length
                f.seek(data_at)
                byte = f.read(1)
                f.seek(data_at)
                f.write(bytes([byte[0] ^ 0x01]))


def write_bomb(out, count, size, same_name, declared):
    raw = b"\0" * size
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = packer.compress(raw) + packer.flush()
    crc = zlib.crc32(raw)
    central = bytearray()
    with open(out, "wb") as f:
        for k in range(count):
            name = b"same.bin" if same_name else b"file%06d.bin" % k
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(data),
                                declared, len(name), 0))
            f.write(name)
            f.write(data)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc,
                                   len(data), declared, len(name), 0, 0, 0, 0, 0, offset)
            central += name
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start, 0))


def main():
    out, layout_path = sys.argv[1], sys.argv[2]
    with open(layout_path) as f:
        layout = json.load(f)
    if "bomb" in layout:
        bomb = layout["bomb"]
        write_bomb(out, bomb["count"], bomb["size"], bomb.get("same_name", False),
                   bomb.get("declared", bomb["size"]))
    else:
        write_entries(out, layout["entries"])


if __name__ == "__main__":
    main()
