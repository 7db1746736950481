#!/usr/bin/env python3
"""Writes golden.sensor and golden.sensor.dat: a scripted recording laid out field by field from
the recording format below, sharing no code with the C++ recorder and player it checks.

The script (times in 100 ns units after S): a double reading exists before the recording starts; a
transaction at +1000 brings a single and a 32-bit integer; +2000 to +6000 bring a 64-bit integer, a string,
a boolean, an array of singles and an empty value, one by one; the double changes at +7000, and again past
two snapshot intervals (+12000000 and +25000000, the interval being 10000000).

Catalog: five 36-byte slots (description, information, properties, data types, index), the description's
slot count, the 24-byte information, the 188-byte properties, 44 bytes per data type, 24 per index record.
Sample records: relative time (i32), value size (u32), data-type id (u16, the recording's width), value.
Readings are listed in the order of their key index; a snapshot is the begin marker, the other readings in
that order, the end marker. The end time (properties + 146, 16 bytes) is the stop's wall clock: the test
leaves it out of the comparison.
"""
import struct
import uuid
from datetime import datetime, timedelta

def guid(text):
    return uuid.UUID(text).bytes_le

FAMILY = "11111111-2222-3333-4444-555555555555"
MARKERS = "B2834CB6-C611-4C13-97CB-9B2B7F858E32"
S = 134000000000000000
INTERVAL = 10000000

def fold(g):
    b = guid(g)
    p, q = struct.unpack("<QQ", b)
    return (p >> 32) ^ (p & 0xFFFFFFFF) ^ (q >> 32) ^ (q & 0xFFFFFFFF)

def key_index(family, pid):
    v = (fold(family) ^ pid) & 0xFFFFFFFF   # the sub-key is null: it adds nothing
    return v - (1 << 32) if v >= 1 << 31 else v

# Values: (VARTYPE, raw bytes)
def double(x): return (5, struct.pack("<d", x))
def single(x): return (4, struct.pack("<f", x))
def int32(x): return (3, struct.pack("<i", x))
def int64(x): return (20, struct.pack("<q", x))
def olestr(s): return (8, s.encode("utf-16-le"))
def boolean(b): return (11, b"\xff\xff" if b else b"\x00\x00")
def singles(xs): return (0x2004, b"".join(struct.pack("<f", x) for x in xs))
EMPTY = (0, b"")

readings = {}   # key -> [index, value]
order = []      # keys in the order they were added
dat = bytearray()
types = []      # (key, vartype)
index = []      # (time, position, count, pcount)
current = None  # [time, position, count, pcount]
pcount_total = 0

def add(key, value):
    readings[key] = [len(order), value]
    order.append(key)
    types.append((key, value[0]))

def sample(relative, ident, raw):
    dat.extend(struct.pack("<iIH", relative, len(raw), ident) + raw)

def listed():
    return sorted(readings, key=lambda k: key_index(*k))

def snapshot(time):
    global current
    current = [time, len(dat), 0, 0]
    begin, end = (MARKERS, 2), (MARKERS, 3)
    keys = ([begin] if begin in readings else []) + [k for k in listed() if k not in (begin, end)] + \
           ([end] if end in readings else [])
    for k in keys:
        sample(0, readings[k][0], readings[k][1][1])
        current[2] += 1

def change(key, value, t, force=False):
    global pcount_total
    if key not in readings:
        add(key, value)
    elif not force and readings[key][1] == value:
        return
    readings[key][1] = value
    relative = t - S
    if relative >= current[0] + INTERVAL:
        index.append(tuple(current))
        snapshot(relative)
        return
    sample(relative - current[0], readings[key][0], value[1])
    current[3] += 1
    pcount_total += 1

add((FAMILY, 2), double(0.0))
snapshot(0)
index.append(tuple(current))             # written at once, then again with its final count
change((MARKERS, 2), EMPTY, S + 1000, True)
change((FAMILY, 3), single(1.25), S + 1000)
change((FAMILY, 4), int32(-7), S + 1000)
change((MARKERS, 3), EMPTY, S + 1000, True)
change((FAMILY, 5), int64(1 << 40), S + 2000)
change((FAMILY, 6), olestr("héllo"), S + 3000)
change((FAMILY, 7), boolean(True), S + 4000)
change((FAMILY, 8), singles([0.5, -1.5, 3.0]), S + 5000)
change((FAMILY, 9), EMPTY, S + 6000)
change((FAMILY, 2), double(2.5), S + 7000)
change((FAMILY, 2), double(3.5), S + 12000000)
change((FAMILY, 4), int32(8), S + 12000100)
change((FAMILY, 2), double(4.5), S + 25000000)
index.append(tuple(current))             # at the stop

def systemtime(stamp):
    t = datetime(1601, 1, 1) + timedelta(microseconds=stamp // 10)
    return struct.pack("<8H", t.year, t.month, (t.weekday() + 1) % 7, t.day, t.hour, t.minute, t.second,
                       t.microsecond // 1000)

name = b"TPersistentSensorDataSet"
properties = (guid("C317C286-C468-4288-9975-D4C4587C442C") + bytes(16) * 3 +
              bytes([len(name)]) + name.ljust(65, b"\0") + systemtime(S) + bytes(16) + bytes(2) +
              struct.pack("<iBBH", 0, 0, 1, 0) +
              struct.pack("<IIII", len(types), INTERVAL, len(index), pcount_total))
assert len(properties) == 188
type_bytes = b"".join(guid(k[0]) + struct.pack("<I", k[1]) + bytes(20) + struct.pack("<HH", vt, 0) for k, vt in types)
index_bytes = b"".join(struct.pack("<QIIII", t, p, c, pc, 0) for t, p, c, pc in index)
info = guid("AF89A1A6-D3F9-4D0F-85F0-A89B237D98C1") + struct.pack("<II", 3, 3)
blocks = [("FFB71F72-D6DF-4948-AA09-9AF2E8FA4705", struct.pack("<I", 5)),
          ("91B6D691-7413-48EB-A5B3-41540147E310", info),
          ("1D4AC7CA-8D51-4710-B6A8-E0AF14B3E3E0", properties),
          ("D6AF2A5A-F750-4B7B-A62B-C8729401AECB", type_bytes),
          ("92938622-F632-48F7-A669-0F8374125DD4", index_bytes)]
table, content, position = b"", b"", 36 * 5
for ident, data in blocks:
    table += guid(ident) + struct.pack("<IIIII", position + len(content), len(data), 0, 0, 0)
    content += data
with open("golden.sensor", "wb") as f:
    f.write(table + content)
with open("golden.sensor.dat", "wb") as f:
    f.write(dat)
