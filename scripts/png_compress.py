#!/usr/bin/env python3
"""Recompresses PNG files in place (uidriver writes them uncompressed): the IDAT data
is inflated and deflated again at the highest level; everything else is kept."""
import struct
import sys
import zlib


def chunks(data):
    at = 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


for path in sys.argv[1:]:
    data = open(path, "rb").read()
    parts = list(chunks(data))
    image = zlib.decompress(b"".join(body for kind, body in parts if kind == b"IDAT"))
    out = data[:8]
    for kind, body in parts:
        if kind == b"IDAT":
            continue
        if kind == b"IEND":
            out += chunk(b"IDAT", zlib.compress(image, 9))
        out += chunk(kind, body)
    open(path, "wb").write(out)
