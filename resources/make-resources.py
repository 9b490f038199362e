#!/usr/bin/env python3
"""Writes the program's pictures and its alert sound: otide.png, close.png, alert.wav, and the
desktop icon in the sizes the package installs (icons/<size>/otide.png).

Run from anywhere; the files land next to this script. Only the standard library is used,
so the output is the same on every machine.
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def app_icon(size=64):
    """A rounded teal tile with two white waves (the tide)."""
    ss = 4  # supersampling per axis for smooth edges
    radius = size * 0.22
    top = (0x1F, 0x9E, 0xC9)
    bottom = (0x12, 0x5E, 0x9A)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            cover = 0
            white = 0
            for sy in range(ss):
                for sx in range(ss):
                    x = px + (sx + 0.5) / ss
                    y = py + (sy + 0.5) / ss
                    # rounded rectangle test
                    dx = max(radius - x, 0, x - (size - radius))
                    dy = max(radius - y, 0, y - (size - radius))
                    if dx * dx + dy * dy > radius * radius:
                        continue
                    cover += 1
                    # two sine bands
                    for base, amp, thick in ((size * 0.42, size * 0.07, size * 0.075),
                                             (size * 0.64, size * 0.06, size * 0.065)):
                        wy = base + amp * math.sin(x / size * 2 * math.pi * 1.25 + 0.6)
                        if abs(y - wy) < thick / 2:
                            white += 1
                            break
            n = ss * ss
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            t = py / (size - 1)
            bg = [round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)]
            w = white / cover
            rgb = tuple(round(bg[i] * (1 - w) + 255 * w) for i in range(3))
            row.append(rgb + (round(255 * cover / n),))
        rows.append(row)
    return rows


def close_glyph():
    """8 x 8: a small grey x on transparent."""
    grey = (0x80, 0x80, 0x80, 0xFF)
    clear = (0xFF, 0xFF, 0xFF, 0x00)
    rows = []
    for y in range(8):
        row = []
        for x in range(8):
            on = 1 <= x <= 6 and 1 <= y <= 6 and (x == y or x == 7 - y)
            row.append(grey if on else clear)
        rows.append(row)
    return rows


def chime(path, rate=22050, seconds=0.4):
    """Two soft bell tones a major sixth apart, the second starting as the first decays."""
    n = int(rate * seconds)
    tones = ((0.000, 880.00, 0.55), (0.110, 1318.51, 0.45))  # start s, Hz, level
    frames = bytearray()
    for i in range(n):
        t = i / rate
        s = 0.0
        for start, freq, level in tones:
            u = t - start
            if u < 0:
                continue
            attack = min(u / 0.006, 1.0)
            env = attack * math.exp(-u * 9.0)
            s += level * env * (math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(4 * math.pi * freq * u))
        tail = min((n - i) / (rate * 0.02), 1.0)  # fade the last 20 ms to silence
        v = int(max(-1.0, min(1.0, s * 0.6 * tail)) * 32767)
        frames += struct.pack("<h", v)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    write_png(os.path.join(HERE, "otide.png"), 64, 64, app_icon(64))
    write_png(os.path.join(HERE, "close.png"), 8, 8, close_glyph())
    chime(os.path.join(HERE, "alert.wav"))
    for size in (16, 24, 32, 48, 64, 128, 256):
        os.makedirs(os.path.join(HERE, "icons", str(size)), exist_ok=True)
        write_png(os.path.join(HERE, "icons", str(size), "otide.png"), size, size, app_icon(size))


if __name__ == "__main__":
    main()
