#!/usr/bin/env python3
"""Draws the analog display's gauge pictures: for each gauge a dial (name 1A), a hand (1B) of the same size
that turns about the dial's centre, and for the voltmeter and fuel meter a strip of four lamp frames (1C:
off, error, warning, ok). Run from this folder; the pictures are committed beside it.

The hand at rotation 0 points at the dial's first mark; the marks run clockwise over the gauge's sweep,
which is centred on the top of the dial. Standard library only: the PNGs are written with zlib."""

import math
import struct
import zlib

# 5 x 7 digits, a row a string.
DIGITS = {
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '1': ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    '2': ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    '3': ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    '4': ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    '5': ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    '6': ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    '7': ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    '8': ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    '9': ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
}


class Picture:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, coverage):
        """Colour (r, g, b, a in 0..1) over the pixel with the coverage given."""
        if not (0 <= x < self.width and 0 <= y < self.height) or coverage <= 0:
            return
        r, g, b, a = colour
        a *= min(coverage, 1.0)
        dr, dg, db, da = self.pixels[y][x]
        out = a + da * (1 - a)
        if out <= 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / out
        self.pixels[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), out)

    def disc(self, cx, cy, radius, colour):
        for y in range(max(0, int(cy - radius - 1)), min(self.height, int(cy + radius + 2))):
            for x in range(max(0, int(cx - radius - 1)), min(self.width, int(cx + radius + 2))):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                self.blend(x, y, colour, radius - d + 0.5)

    def segment(self, x0, y0, x1, y1, width, colour):
        """A line with round ends, antialiased over one pixel."""
        for y in range(max(0, int(min(y0, y1) - width - 1)), min(self.height, int(max(y0, y1) + width + 2))):
            for x in range(max(0, int(min(x0, x1) - width - 1)), min(self.width, int(max(x0, x1) + width + 2))):
                px, py = x + 0.5, y + 0.5
                dx, dy = x1 - x0, y1 - y0
                length2 = dx * dx + dy * dy
                t = 0 if length2 == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
                d = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
                self.blend(x, y, colour, width / 2 - d + 0.5)

    def text(self, cx, cy, text, scale, colour):
        """Digits centred on (cx, cy), each dot a square of scale pixels."""
        width = len(text) * 6 * scale - scale
        left, top = cx - width / 2, cy - 7 * scale / 2
        for i, ch in enumerate(text):
            for row, bits in enumerate(DIGITS[ch]):
                for col, bit in enumerate(bits):
                    if bit == '1':
                        x0, y0 = left + (i * 6 + col) * scale, top + row * scale
                        for y in range(int(y0), int(y0 + scale)):
                            for x in range(int(x0), int(x0 + scale)):
                                self.blend(x, y, colour, 1)

    def save(self, name):
        raw = b''.join(b'\0' + bytes(int(round(c * 255)) for px in row for c in px) for row in self.pixels)
        chunk = lambda t, c: struct.pack('>I', len(c)) + t + c + struct.pack('>I', zlib.crc32(t + c) & 0xffffffff)
        with open(name + '.png', 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 6, 0, 0, 0)) +
                    chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


DIAL = (0.13, 0.14, 0.16, 1.0)
RIM = (0.55, 0.57, 0.6, 1.0)
MARK = (0.95, 0.95, 0.92, 1.0)
RED = (0.9, 0.2, 0.1, 1.0)
HAND = (1.0, 0.45, 0.1, 1.0)
HUB = (0.3, 0.3, 0.32, 1.0)


def point(cx, cy, radius, degrees):
    """The point at an angle measured clockwise from the top of the dial."""
    a = math.radians(degrees)
    return cx + radius * math.sin(a), cy - radius * math.cos(a)


def dial(name, size, sweep, labels, minor, red_from=None, window=None):
    """Labels: the texts at the major marks, evenly over the sweep; minor: marks between two labels;
    window: (left, top, width, height) of a read-out's window."""
    p = Picture(size, size)
    c, r = size / 2, size * 0.48
    p.disc(c, c, r, RIM)
    p.disc(c, c, r * 0.94, DIAL)
    start = -sweep / 2
    majors = len(labels) - 1
    for i in range(majors * minor + 1):
        angle = start + sweep * i / (majors * minor)
        major = i % minor == 0
        colour = RED if red_from is not None and i >= red_from * majors * minor else MARK
        x0, y0 = point(c, c, r * (0.72 if major else 0.80), angle)
        x1, y1 = point(c, c, r * 0.88, angle)
        p.segment(x0, y0, x1, y1, size / 90 if major else size / 180, colour)
        if major:
            tx, ty = point(c, c, r * 0.56, angle)
            p.text(tx, ty, labels[i // minor], max(1, round(size / 130)), MARK)
    if window:
        lcd_window(p, *window)
    p.save(name)


def lcd_window(p, left, top, width, height):
    """The pale window of a read-out, its dark digits drawn over it by the program."""
    for y in range(top, top + height):
        for x in range(left, left + width):
            edge = min(x - left, left + width - 1 - x, y - top, top + height - 1 - y)
            p.blend(x, y, (0.35, 0.37, 0.33, 1.0) if edge < 2 else (0.74, 0.79, 0.68, 1.0), 1.0)


def hand(name, size, sweep):
    p = Picture(size, size)
    c, r = size / 2, size * 0.48
    x1, y1 = point(c, c, r * 0.82, -sweep / 2)
    x0, y0 = point(c, c, -r * 0.15, -sweep / 2)
    p.segment(x0, y0, x1, y1, size / 45, HAND)
    p.disc(c, c, size / 22, HUB)
    p.save(name)


def lamps(name, width, height):
    """Four frames in a row: off, error (red), warning (amber), ok (green)."""
    p = Picture(width, height)
    frame = width / 4
    for i, colour in enumerate([(0.25, 0.25, 0.25, 1.0), (0.95, 0.1, 0.05, 1.0), (1.0, 0.7, 0.0, 1.0), (0.1, 0.85, 0.2, 1.0)]):
        p.disc(frame * i + frame / 2, height / 2, min(frame, height) * 0.42, colour)
    p.save(name)


if __name__ == '__main__':
    # The read-out's window, where the program writes the speed: below the hub, between 0 and 160.
    dial('Speedometer1A', 353, 240, [str(v) for v in range(0, 161, 20)], 4, window=(106, 234, 141, 58))
    hand('Speedometer1B', 353, 240)
    dial('Amperemeter1A', 345, 240, [str(v) for v in range(0, 101, 20)], 4, red_from=0.8)
    hand('Amperemeter1B', 345, 240)
    dial('Tachometer1A', 345, 240, [str(v) for v in range(0, 11)], 2, red_from=0.8)
    hand('Tachometer1B', 345, 240)
    dial('Voltmeter1A', 205, 270, [str(v) for v in range(0, 19, 3)], 3)
    hand('Voltmeter1B', 205, 270)
    lamps('Voltmeter1C', 84, 20)
    dial('Fuelmeter1A', 205, 270, [str(v) for v in range(0, 101, 25)], 5)
    hand('Fuelmeter1B', 205, 270)
    lamps('Fuelmeter1C', 80, 20)
