#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Usage: make_seeds.py MEDIA_DIR   (the build's generated media, for the level styles)
The replay seeds are the stored replays of the test suite.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def settings(skill=0, slot=0, name=b"", sfx=64, music=64, blast=(0, 0), mode=0, gravity=(0, 2621, 0, 3276)):
    r = struct.pack("<7i", 0, 0, 0, 0, 0, 0, 0)          # lines, stage, countdown, lives, reserved x3
    r += struct.pack("<ii", 0, mode)                     # score, mode
    r += struct.pack("<hH", 0, 0)                        # flame_colours, ship_colour
    r += struct.pack("<i", skill)
    r += struct.pack("<hh", sfx, music)
    r += struct.pack("<iii", 1, slot, 98304)             # play_mode, record_slot, max_speed
    r += name.ljust(12, b"\0")[:12]
    r += struct.pack("<5i", *gravity, 0)
    r += struct.pack("<ii", *blast)
    assert len(r) == 100
    return r


def replay_header(score, lines, name, mode=1, skill=0, seed=12345, gravity=(0, 2621, 0, 3276)):
    h = struct.pack("<iIIi", 1, seed, score, lines) + name.ljust(8, b"\0")[:8]
    h += struct.pack("<ii", mode, skill) + struct.pack("<4i", *gravity) + struct.pack("<i", 0)
    assert len(h) == 52
    return h


def bmp(width, height, bits, pixel, palette=None, top_down=False, compression=0, data=None, masks=None):
    """A BMP with a BITMAPINFOHEADER; pixel(x, y) gives a palette index or an (r, g, b)."""
    if data is None:
        rows = []
        for y in range(height):
            row = bytearray()
            if bits < 8:
                acc, n = 0, 0
                for x in range(width):
                    acc = (acc << bits) | pixel(x, y)
                    n += bits
                    if n == 8:
                        row.append(acc)
                        acc, n = 0, 0
                if n:
                    row.append(acc << (8 - n))
            else:
                for x in range(width):
                    p = pixel(x, y)
                    if bits == 8:
                        row.append(p)
                    elif bits == 16:
                        r, g, b = p
                        row += struct.pack("<H", ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
                    elif bits == 24:
                        row += bytes((p[2], p[1], p[0]))
                    else:
                        row += bytes((p[2], p[1], p[0], 0))
            while len(row) % 4:
                row.append(0)
            rows.append(bytes(row))
        if not top_down:
            rows.reverse()
        data = b"".join(rows)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in (palette or []))
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    offset = 14 + 40 + len(extra) + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, compression,
                       len(data), 2835, 2835, len(palette or []), 0)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + extra + pal + data


def main():
    media = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "media")

    # Settings: the first run's defaults, a player's own, an edited one out of every range, a short one.
    put("settings", "defaults.cfg", settings())
    put("settings", "player.cfg", settings(skill=1, slot=3, name=b"PILOT", sfx=100, music=20, blast=(1, 5), mode=2))
    put("settings", "edited.cfg", settings(skill=7, slot=42, name=b"ABCDEFGHIJKL", sfx=300, music=-5, blast=(1, 2**31 - 1),
                                           mode=9, gravity=(-(2**31), 2**31 - 1, 2**31 - 1, -(2**31))))
    put("settings", "short.cfg", settings()[:46])

    # Level styles: the generated ones, plus comments, counts that are not there and odd numbers.
    for name in sorted(os.listdir(os.path.join(media, "bscript"))):
        if name.endswith(".lev"):
            put("level_style", name, read(os.path.join(media, "bscript", name)))
    put("level_style", "comments.lev", b"# a\n  # b\n\n\t\nback0.bmp extra words\n1\n0 0 255 255 255 255\n1\n255 0 0\n")
    put("level_style", "missing_pair.lev", b"back0.bmp\n2\n1 2 3 4 5 6\n")
    put("level_style", "long_lines.lev", b"p" * 300 + b".bmp\r\n1\r\n" + b"1 " * 140 + b"\r\n1\r\n9 9 9\r\n")
    put("level_style", "odd_numbers.lev", b"back0.bmp\n-3\n0\n99999999999 -1 256 x 7\n2\n1 2\n300 -300 0x10\n")

    # Music folder files.
    put("music", "plain.cfg", b"music\n")
    put("music", "comments.cfg", b"# where the tunes are\n\n  music extra words\n")
    put("music", "missing.cfg", b"no_such_folder\n")
    put("music", "empty.cfg", b"")

    # Replays: the stored games of the test suite, and a header with no pairs.
    fixtures = os.path.join(ROOT, "tests", "fixtures", "replays")
    for name in sorted(os.listdir(fixtures)):
        put("replay", name, read(os.path.join(fixtures, name)))
    put("replay", "header_only.replay", replay_header(0, 0, b"", mode=3, skill=1))
    put("replay", "thrust_runs.replay", replay_header(0, 0, b"ACE", mode=2) + bytes((255, 1, 40, 5, 0, 9, 3, 3)))

    # Board uploads: a genuine game the board takes, and the same tampered,
    # cut or too short, which it refuses.
    classic = bytearray(read(os.path.join(fixtures, "classic-easy.replay")))
    put("board_upload", "genuine.replay", bytes(classic))
    raised = bytearray(read(os.path.join(fixtures, "adrenaline-easy.replay")))
    raised[8:12] = struct.pack("<I", struct.unpack("<I", raised[8:12])[0] + 1)
    put("board_upload", "score_raised.replay", bytes(raised))
    put("board_upload", "one_block.replay", read(os.path.join(fixtures, "arcade-hard.replay"))[:52 + 1000])
    tuned = bytearray(classic)
    tuned[44:48] = struct.pack("<i", 3277)
    put("board_upload", "tuned.replay", bytes(tuned))
    put("board_upload", "no_variant.replay", replay_header(5, 5, b"X", mode=9) + bytes((1, 2)))
    put("board_upload", "short.replay", bytes(classic[:51]))

    # High score entries (the last byte picks the table and place the target puts them in).
    put("scores", "ace.entry", replay_header(1234, 99, b"ACE", mode=1) + bytes((0, 1, 0, 0)))
    put("scores", "eight_letters.entry", replay_header(0xFFFFFFFF, -1, b"ABCDEFGH", mode=3, skill=1) + bytes((0x9D,)))
    put("scores", "short.entry", replay_header(5, 5, b"X")[:20])
    put("scores", "arcade_hard.entry", read(os.path.join(fixtures, "arcade-hard.replay"))[:160])

    # Background pictures at every depth SDL reads, small and at the play field's size.
    grey = [(i * 17 % 256, i * 51 % 256, i * 85 % 256) for i in range(256)]
    put("background", "mono_160x120.bmp", bmp(160, 120, 1, lambda x, y: (x // 8 + y // 8) & 1, [(0, 0, 0), (255, 255, 255)]))
    put("background", "pal4_37x11.bmp", bmp(37, 11, 4, lambda x, y: (x + y) % 16, grey[:16]))
    put("background", "pal8_20x15.bmp", bmp(20, 15, 8, lambda x, y: (x * 7 + y) % 256, grey))
    put("background", "rgb16_13x9.bmp", bmp(13, 9, 16, lambda x, y: (x * 19, y * 28, 128)))
    put("background", "rgb565_8x8.bmp", bmp(8, 8, 16, lambda x, y: (x * 32, y * 32, 0), compression=3,
                                             masks=(0xF800, 0x07E0, 0x001F)))
    put("background", "rgb24_17x5.bmp", bmp(17, 5, 24, lambda x, y: (x * 15, y * 50, 200)))
    put("background", "rgb24_topdown_6x4.bmp", bmp(6, 4, 24, lambda x, y: (255, x * 40, y * 60), top_down=True))
    put("background", "rgb32_9x7.bmp", bmp(9, 7, 32, lambda x, y: (x * 28, 90, y * 36)))
    # Found by the fuzzer: a header claiming 16385 bits per pixel crashed SDL's conversion.
    deep = bytearray(bmp(16, 4, 8, lambda x, y: x, grey))
    deep[28:30] = struct.pack("<H", 16385)
    put("background", "depth_16385.bmp", bytes(deep))
    put("background", "rle8_4x2.bmp", bmp(4, 2, 8, None, grey[:4], compression=1,
                                          data=bytes((4, 1, 0, 0, 2, 2, 2, 3, 0, 1))))


if __name__ == "__main__":
    main()
