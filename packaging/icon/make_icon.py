#!/usr/bin/env python3
"""Draws the launcher's icon and writes every form of it the builds and packages use.

The mark: a rounded tile in the window's background colour holding a "Z" whose top bar is in
the light text colour and whose diagonal and bottom bar are in the accent colour. Each size is
drawn on its own, with the bars on whole pixels, so that the small sizes stay crisp.

Writes (paths relative to the repository):
  packaging/icon/zel.ico                 16, 24, 32, 48, 64 (32-bit bitmaps) and 256 (PNG)
  packaging/icon/zel-<N>.png             16 ... 256, for the Linux icon theme; 16, 32 and 48
                                         are also the window's icon on Linux, whose pixels the
                                         build makes from them (window_icon.py)

  make_icon.py            writes the files
  make_icon.py --check    writes nothing; fails when a file differs from what it would write

Pure Python (zlib and struct only), so the output is the same byte for byte on every machine.
"""
import os
import struct
import sys
import zlib

BACKGROUND = (10, 10, 12)
ACCENT = (240, 97, 107)
LIGHT = (244, 244, 246)

ICO_SIZES = (16, 24, 32, 48, 64, 256)
PNG_SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per pixel and axis

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def shapes(n):
    """The mark at n x n pixels: a list of (colour, inside(x, y)) drawn in order."""
    radius = n * 0.2
    margin = round(n * 0.21)
    left, right, top, bottom = margin, n - margin, margin, n - margin
    bar = max(2, round(n * 0.14))
    slant = bar * 1.7  # horizontal width of the diagonal stroke

    def tile(x, y):
        # A rounded square filling the canvas.
        cx = min(max(x, radius), n - radius)
        cy = min(max(y, radius), n - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    def top_bar(x, y):
        return left <= x < right and top <= y < top + bar

    def bottom_bar(x, y):
        return left <= x < right and bottom - bar <= y < bottom

    # The diagonal runs from the top bar's right end to the bottom bar's left end.
    y0, y1 = top + bar, bottom - bar

    def diagonal(x, y):
        if not y0 <= y < y1:
            return False
        t = (y - y0) / (y1 - y0)
        x_right = right + (left + slant - right) * t
        return x_right - slant <= x < x_right

    return [(BACKGROUND, tile), (LIGHT, top_bar), (ACCENT, diagonal), (ACCENT, bottom_bar)]


def render(n):
    """RGBA bytes, rows top to bottom, straight (not premultiplied) alpha."""
    layers = shapes(n)
    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    out = bytearray()
    for py in range(n):
        for px in range(n):
            r = g = b = covered = 0
            for oy in offsets:
                for ox in offsets:
                    x, y = px + ox, py + oy
                    colour = None
                    for c, inside in layers:
                        if inside(x, y):
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                out += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / SAMPLES ** 2)))
            else:
                out += bytes(4)
    return bytes(out)


def png(n, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgba[y * n * 4:(y + 1) * n * 4] for y in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(n, rgba):
    """An icon image as Windows keeps it: BITMAPINFOHEADER (double height), BGRA rows bottom
    to top, then the 1-bit mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            r, g, b, a = rgba[(y * n + x) * 4:(y * n + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * n)


def ico(images):
    entries, data = b"", b""
    offset = 6 + 16 * len(images)
    for n, blob in images:
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(blob), offset)
        data += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + entries + data


def outputs():
    rendered = {n: render(n) for n in sorted(set(ICO_SIZES + PNG_SIZES))}
    files = {"packaging/icon/zel.ico":
             ico([(n, png(n, rendered[n]) if n >= 256 else dib(n, rendered[n])) for n in ICO_SIZES])}
    for n in PNG_SIZES:
        files[f"packaging/icon/zel-{n}.png"] = png(n, rendered[n])
    return files


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit("usage: make_icon.py [--check]")
    stale = []
    for rel, content in outputs().items():
        path = os.path.join(ROOT, rel)
        try:
            with open(path, "rb") as f:
                same = f.read() == content
        except FileNotFoundError:
            same = False
        if check:
            if not same:
                stale.append(rel)
        elif not same:
            with open(path, "wb") as f:
                f.write(content)
            print("wrote", rel)
    if stale:
        sys.exit("not what packaging/icon/make_icon.py makes (run it): " + ", ".join(stale))


if __name__ == "__main__":
    main()
