#!/usr/bin/env python3
"""Differential test of the launcher's JSON reader against Python's json module.

Valid documents (generated, seeded) must read to the same value in both; a set of
broken documents that Python refuses must be refused by the reader too."""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile

SEED = 20261215
VALID_COUNT = 3000


class Obj(list):
    """An object's members in document order."""


def canon_string(text):
    out = ['"']
    for ch in text:
        cp = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 0x20 <= cp < 0x7F:
            out.append(ch)
        elif cp < 0x10000:
            out.append('\\u%04x' % cp)
        else:
            v = cp - 0x10000
            out.append('\\u%04x\\u%04x' % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)))
    out.append('"')
    return ''.join(out)


def canon(value):
    if value is None:
        return 'null'
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return 'f:%016x' % struct.unpack('>Q', struct.pack('>d', value))[0]
    if isinstance(value, str):
        return canon_string(value)
    if isinstance(value, Obj):
        return '{' + ','.join(canon_string(k) + ':' + canon(v) for k, v in value) + '}'
    if isinstance(value, list):
        return '[' + ','.join(canon(v) for v in value) + ']'
    raise TypeError(type(value))


def random_text(rng):
    alphabet = ['a', 'Z', '0', ' ', '"', '\\', '/', '\n', '\t', '\x01', '\x7f', 'ç', 'ğ', 'İ',
                'ı', 'é', '€', '\u2028', '\ufeff', '日', '😀', '\U0010FFFF', '\u00a0']
    return ''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))


def random_number(rng):
    kind = rng.randint(0, 6)
    if kind == 0:
        return rng.randint(-10, 10)
    if kind == 1:
        return rng.randint(-2**63, 2**64)
    if kind == 2:
        return rng.randint(0, 10**30)
    if kind == 3:
        return rng.uniform(-1e6, 1e6)
    if kind == 4:
        return rng.choice([0.0, -0.0, 0.5, 1e-7, 1.5e300, 2.2250738585072014e-308, 5e-324])
    if kind == 5:
        return float(rng.randint(-1000, 1000))
    return rng.random()


def random_value(rng, depth=0):
    kind = rng.randint(0, 6 if depth < 6 else 3)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind in (1, 2):
        return random_number(rng)
    if kind == 3:
        return random_text(rng)
    if kind == 4:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    keys = []
    for _ in range(rng.randint(0, 6)):
        key = random_text(rng)
        if key not in keys:
            keys.append(key)
    return {k: random_value(rng, depth + 1) for k in keys}


def random_document(rng):
    value = random_value(rng)
    style = rng.randint(0, 3)
    if style == 0:
        text = json.dumps(value)
    elif style == 1:
        text = json.dumps(value, ensure_ascii=False, indent=rng.choice([1, 2, 4, '\t']))
    elif style == 2:
        text = json.dumps(value, ensure_ascii=False, separators=(',', ':'))
    else:
        text = ' \n\t' + json.dumps(value) + '\r\n '
    return text


# Number spellings Python's serializer never writes.
HAND_WRITTEN = ['1E5', '-0', '-0.0', '1e+2', '1E-2', '0.000001', '123456789012345678901234567890',
                '[1.0e0,2E+0]', '{"a":[],"b":{}}', '"\\ud83d\\ude00"', '"\\u00e7\\u011f"', '""',
                '[[[[[[[[[[]]]]]]]]]]', '"a\\/b"', '-1.7976931348623157e308']

BROKEN = ['', ' ', '[1,]', '{"a":1,}', '01', '1.', '.5', '-', '1e', '[1 2]', '{"a" 1}', "{'a':1}",
          '"abc', '[', '{', 'nul', 'tru', '"\t"', '"\x01"', '1 2', '{} x',
          '"\\x"', '"\\u12"', '[1,,2]', '{"a":1 "b":2}', '{1:2}', '+1', '0x10', '"\\']


def main():
    reader = sys.argv[1]
    rng = random.Random(SEED)
    valid = [random_document(rng) for _ in range(VALID_COUNT)] + HAND_WRITTEN
    for doc in BROKEN:
        try:
            json.loads(doc)
            raise SystemExit('python accepts a document listed as broken: %r' % doc)
        except json.JSONDecodeError:
            pass
    documents = valid + BROKEN
    with tempfile.NamedTemporaryFile(delete=False) as handle:
        handle.write(b'\0'.join(d.encode('utf-8') for d in documents))
        path = handle.name
    try:
        output = subprocess.run([reader, path], check=True, capture_output=True).stdout
    finally:
        os.unlink(path)
    lines = output.decode('ascii').split('\n')[:-1]
    if len(lines) != len(documents):
        raise SystemExit('reader answered %d documents of %d' % (len(lines), len(documents)))
    failures = 0
    for doc, line in zip(valid, lines):
        expected = canon(json.loads(doc, object_pairs_hook=Obj))
        if line != expected:
            failures += 1
            if failures <= 5:
                print('differs: %r\n  python: %s\n  reader: %s' % (doc, expected, line))
    for doc, line in zip(BROKEN, lines[len(valid):]):
        if line != 'error':
            failures += 1
            print('accepted a broken document: %r -> %s' % (doc, line))
    print('%d documents compared, %d differences' % (len(documents), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
