#!/usr/bin/env python3
"""Draws the display's indicator pictures: the recording mark (REC.png: a red dot and "REC") and the ground
station's battery (Battery.png: 7 columns of charge from empty to full, a row on battery power and a row on
mains power, with a plug). Run from this folder; the pictures are committed beside it. Standard library
only: the PNGs are written with zlib."""

import struct
import zlib

LETTERS = {
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
}


def save(name, width, height, pixel):
    rows = b''.join(b'\x00' + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def rec():
    width, height, scale = 96, 32, 3
    def pixel(x, y):
        if (x - 16) ** 2 + (y - 16) ** 2 <= 11 ** 2:
            return (230, 20, 20, 255)
        for i, letter in enumerate("REC"):
            gx, gy = (x - 34 - i * 20) // scale, (y - 5) // scale
            if 0 <= gx < 5 and 0 <= gy < 7 and x >= 34 + i * 20 and y >= 5 and LETTERS[letter][gy][gx] == '1':
                return (230, 20, 20, 255)
        return (0, 0, 0, 0)
    save('REC.png', width, height, pixel)


def battery():
    frame_w, frame_h = 40, 20
    def pixel(x, y):
        column, row = x // frame_w, y // frame_h
        fx, fy = x % frame_w, y % frame_h
        body = 2 <= fx <= 33 and 3 <= fy <= 16
        outline = body and (fx in (2, 33) or fy in (3, 16))
        tip = 34 <= fx <= 36 and 7 <= fy <= 12
        if outline or tip:
            return (230, 230, 230, 255)
        if body:
            filled = 4 + (column * 28) // 6
            if fx < filled and 5 <= fy <= 14:
                colour = (220, 40, 30, 255) if column <= 2 else (60, 200, 60, 255)
                return colour
            if row == 1 and 14 <= fx <= 21 and 6 <= fy <= 13 and (fy >= 9 or fx in (15, 20)):
                return (255, 210, 0, 255)   # the plug of mains power
            return (0, 0, 0, 160)
        return (0, 0, 0, 0)
    save('Battery.png', frame_w * 7, frame_h * 2, pixel)


if __name__ == '__main__':
    rec()
    battery()
