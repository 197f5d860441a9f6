#!/usr/bin/env python3
"""Writes the menu, popup, date-screen and preview bitmaps of the demo
application's bitmaps.bin as PNGs (gui/demoapp/res/icons/NNN_*.png) in the
colours of palette.txt: plain framed buttons with a small number so that
each button of a screen can be told apart. Run by hand when the set changes:
  tools/make_menu_icons.py gui/demoapp/res/icons
"""
import os
import struct
import sys
import zlib

PAL = {0x00: (0, 0, 0, 255), 0x01: (255, 255, 255, 255), 0x02: (220, 30, 30, 255), 0x03: (30, 200, 60, 255),
       0x04: (40, 60, 220, 255), 0x05: (250, 220, 20, 255), 0x06: (128, 128, 128, 255), 0x07: (64, 64, 64, 255),
       0x08: (255, 140, 0, 255), None: (0, 0, 0, 0)}

DIGITS = ["111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
          "111100111001111", "111100111101111", "111001001001001", "111101111101111", "111101111001111"]


def png(path, w, h, px):
    raw = b"".join(b"\x00" + b"".join(bytes(PAL[px[y][x]]) for x in range(w)) for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def button(w, h, fill, border, number=None, mark=None):
    px = [[fill] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if x < 2 or y < 2 or x >= w - 2 or y >= h - 2:
                px[y][x] = border
    for c in (0, w - 1):  # clipped corners
        for r in (0, h - 1):
            px[r][c] = None
    if number is not None:
        text = str(number)
        s = 3
        tw = len(text) * 4 * s - s
        ox, oy = (w - tw) // 2, (h - 5 * s) // 2
        for k, ch in enumerate(text):
            g = DIGITS[int(ch)]
            for gy in range(5):
                for gx in range(3):
                    if g[gy * 3 + gx] == "1":
                        for dy in range(s):
                            for dx in range(s):
                                px[oy + gy * s + dy][ox + k * 4 * s + gx * s + dx] = mark if mark is not None else border
    return px


def main(out):
    icons = {}
    normal, high, pressed = (0x07, 0x01), (0x08, 0x05), (0x05, 0x01)
    # Menu buttons: (base, k or None, count) families; normal base + i,
    # highlighted base + i + k.
    fams = [(160, 4, 4), (278, 5, 5), (184, 5, 5), (130, 4, 4), (264, 7, 7), (288, 4, 4), (296, 4, 4),
            (194, 3, 3), (168, 3, 3), (174, 5, 5), (138, 7, 7), (152, 4, 4), (204, 2, 2), (200, 2, 2)]
    for base, k, n in fams:
        for i in range(n):
            icons[base + i] = button(68, 52, *normal, number=i + 1)
            icons[base + i + k] = button(68, 52, *high, number=i + 1, mark=0x00)
    for e in range(28):  # languages: 208 + entry, applied 236 + entry
        icons[208 + e] = button(68, 52, *normal, number=e)
        icons[236 + e] = button(68, 52, *high, number=e, mark=0x00)
    icons[0x133] = button(96, 47, 0x04, 0x01)  # exit normal / pressed
    icons[0x134] = button(96, 47, *pressed)
    icons[0x138] = button(100, 80, 0x07, 0x01, number=0)  # toggle "Off" released
    icons[0x139] = button(100, 80, 0x03, 0x01, number=0)  # "Off" chosen
    icons[0x13A] = button(100, 80, 0x07, 0x01, number=1)  # "On" released
    icons[0x13B] = button(100, 80, 0x03, 0x01, number=1)  # "On" chosen
    icons[0x13C] = button(96, 77, 0x04, 0x01, number=2)  # page down normal / pressed
    icons[0x13D] = button(96, 77, *pressed, number=2)
    icons[0x13E] = button(96, 77, 0x04, 0x01, number=8)  # page up normal / pressed
    icons[0x13F] = button(96, 77, *pressed, number=8)
    for i in range(12):  # node icons 320-331, 344-346
        icons[320 + i] = button(24, 24, 0x06, 0x01)
    for i in range(3):
        icons[344 + i] = button(24, 24, 0x06, 0x01)
    icons[2] = button(104, 80, 0x07, 0x01)  # popup button normal / pressed
    icons[3] = button(104, 80, *pressed)
    icons[12] = button(40, 32, 0x04, 0x01)  # the preview's menu key
    icons[0x14D] = button(132, 48, 0x04, 0x01)  # date screen: cancel, OK
    icons[0x14E] = button(132, 48, *pressed)
    icons[0x14F] = button(132, 48, 0x03, 0x01)
    icons[0x150] = button(132, 48, *pressed)
    icons[0x152] = button(104, 56, 0x07, 0x01)  # field frame normal / selected
    icons[0x153] = button(104, 56, 0x08, 0x05)
    icons[0x154] = button(80, 56, 0x04, 0x01, number=2)  # down normal / pressed
    icons[0x155] = button(80, 56, *pressed, number=2)
    icons[0x156] = button(80, 56, 0x04, 0x01, number=8)  # up normal / pressed
    icons[0x157] = button(80, 56, *pressed, number=8)
    for i in range(8):  # processing bar frames 0x5A-0x61
        icons[0x5A + i] = button(32, 32, 0x07, 0x05, number=i + 1)
    for name in os.listdir(out):
        if name.endswith("_gen.png"):
            os.remove(os.path.join(out, name))
    for i, px in sorted(icons.items()):
        png(os.path.join(out, "%03d_gen.png" % i), len(px[0]), len(px), px)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "gui/demoapp/res/icons")
