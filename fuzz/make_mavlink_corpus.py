#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_mavlink_frames and fuzz_mavlink_receive from the golden MAVLink frames of
tests/data/mavlink: every single frame of each version joined into one stream, and each twin stream. The
first byte of an input sets the size of the pieces it is fed in, so each seed starts with one."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data", "mavlink")


def frame_lines(name):
    with open(os.path.join(DATA, name), encoding="ascii") as f:
        return [line.split() for line in f.read().splitlines() if line and not line.startswith("#")]


def main():
    v1 = frame_lines("golden_frames.txt")
    v2 = frame_lines("golden_frames_v2.txt")
    seeds = {
        "v1_frames": bytes([13]) + b"".join(bytes.fromhex(f[-1]) for f in v1),
        "v2_frames": bytes([7]) + b"".join(bytes.fromhex(f[-1]) for f in v2 if f[0] == "frame"),
    }
    for f in v2:
        if f[0] == "twin":
            seeds["twin_%s_%s" % (f[1], f[2])] = bytes([31]) + bytes.fromhex(f[3])
    for target in ("mavlink_frames", "mavlink_receive"):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    print("%d seeds for each MAVLink target" % len(seeds))


if __name__ == "__main__":
    main()
