#!/usr/bin/env python3
"""Writes the window icon's pixels as C++ arrays, from the committed PNGs, at build time.

  window_icon.py OUTPUT.inc zel-16.png zel-32.png zel-48.png

For each PNG (square, 8-bit RGBA, not interlaced: what make_icon.py writes) OUTPUT gets
`constexpr unsigned char kWindowIcon<N>[N * N * 4]`, RGBA, rows top to bottom, in the order
given. Only zlib and struct, so the build needs no imaging library.
"""
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA, non-interlaced PNG; anything else fails."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        sys.exit(f"{path}: not a PNG")
    pos, header, idat = len(SIGNATURE), None, b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or zlib.crc32(kind + body) != struct.unpack(
                ">I", data[pos + 8 + length:pos + 12 + length])[0]:
            sys.exit(f"{path}: damaged {kind.decode('latin-1')} chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        sys.exit(f"{path}: no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"{path}: not 8-bit RGBA without interlacing (depth {depth}, colour type "
                 f"{colour}, interlace {interlace})")
    raw = zlib.decompress(idat)
    stride = width * 4
    if len(raw) != height * (stride + 1):
        sys.exit(f"{path}: {len(raw)} bytes of image data for {width} x {height}")
    out = bytearray()
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = a
            elif kind == 2:
                predictor = b
            elif kind == 3:
                predictor = (a + b) // 2
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                sys.exit(f"{path}: unknown row filter {kind}")
            line[i] = (line[i] + predictor) & 0xFF
        out += line
        prior = line
    return width, height, bytes(out)


def include(images):
    lines = ["// Generated at build time by packaging/icon/window_icon.py; do not edit.",
             "// The window icon as RGBA pixels, rows top to bottom, one array per size, from "
             + ", ".join(os.path.basename(p) for p, _ in images) + "."]
    for _, (n, _, data) in images:
        lines.append(f"constexpr unsigned char kWindowIcon{n}[{len(data)}] = {{")
        for i in range(0, len(data), 24):
            lines.append("    " + ", ".join(str(v) for v in data[i:i + 24]) + ",")
        lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: window_icon.py OUTPUT.inc PNG...")
    output, pngs = sys.argv[1], sys.argv[2:]
    images = []
    for path in pngs:
        width, height, data = read_png(path)
        if width != height:
            sys.exit(f"{path}: {width} x {height} is not square")
        images.append((path, (width, height, data)))
    # Written beside and moved into place, so a failed run leaves no half file for the next.
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".tmp", "w", encoding="ascii", newline="\n") as f:
        f.write(include(images))
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
