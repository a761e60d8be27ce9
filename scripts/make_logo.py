#!/usr/bin/env python3
"""Draws the program logo of the tray menu (resources/logo.bmp): the program icon and
the name in a 5x7 pixel font, as a 24-bit Windows bitmap. Run once when the icon or
the name changes; the bitmap is kept in the repository."""
import struct
import sys
from pathlib import Path

GLYPHS = {  # 5x7, one string per row, '#' set
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
}
WIDTH, HEIGHT = 128, 36
BACKGROUND = (0x1f, 0x3a, 0x68)  # RGB
INK = (0xff, 0xff, 0xff)


def read_icon(path):
    """The 32x32 32-bit image of the icon as rows of RGBA, top row first."""
    data = Path(path).read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if (w, h, bpp) == (32, 32, 32):
            rows = []
            base = offset + 40
            for y in range(32):
                row = []
                for x in range(32):
                    b, g, r, a = data[base + 4 * (y * 32 + x): base + 4 * (y * 32 + x) + 4]
                    row.append((r, g, b, a))
                rows.append(row)
            return rows[::-1]  # stored bottom-up
    sys.exit("no 32x32 32-bit image in " + str(path))


def main():
    root = Path(__file__).resolve().parent.parent
    pixels = [[BACKGROUND] * WIDTH for _ in range(HEIGHT)]
    icon = read_icon(root / "resources/serimux.ico")
    for y in range(32):
        for x in range(32):
            r, g, b, a = icon[y][x]
            bg = pixels[y + 2][x + 2]
            pixels[y + 2][x + 2] = tuple((c * a + d * (255 - a)) // 255 for c, d in zip((r, g, b), bg))
    x0, y0, scale = 40, 11, 2
    for letter in "SERIMUX":
        for gy, row in enumerate(GLYPHS[letter]):
            for gx, cell in enumerate(row):
                if cell == "#":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels[y0 + gy * scale + dy][x0 + gx * scale + dx] = INK
        x0 += 6 * scale
    stride = (WIDTH * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        body += line + b"\0" * (stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(body), 0, 0, 14 + len(header))
    (root / "resources/logo.bmp").write_bytes(file_header + header + body)


if __name__ == "__main__":
    main()
