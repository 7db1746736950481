#!/usr/bin/env python3
"""Writes golden_frames.txt: whole MAVLink 1.0 frames of messages a ground station sees every day, and
the CRC_EXTRA seed, payload lengths and name of every message id a MAVLink 1 frame can carry.

It reads the public MAVLink XML definitions on its own and shares nothing with mavlink/make_tables.py,
so a fault in the table generator does not reappear in the frames that check it.

Usage: make_golden_frames.py [folder of the XML definitions]   (default: ../shared/mavlink beside the
repository)

Lines of golden_frames.txt:
  <msgid> <seq> <sysid> <compid> <hex of the frame>      FE len seq sys comp msgid payload crc-lo crc-hi
  # seed <msgid> <seed>
  # message <msgid> <name> <payload length of the base fields> <with the extension fields>
"""

import os
import struct
import sys
from xml.dom import minidom

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
DEFAULT_FOLDER = os.path.join(REPO, "..", "shared", "mavlink")
OUTPUT = os.path.join(HERE, "golden_frames.txt")

# struct code of each wire type; its size is the sort key of the wire order.
CODES = {
    "char": "s", "int8_t": "b", "uint8_t": "B", "uint8_t_mavlink_version": "B",
    "int16_t": "h", "uint16_t": "H", "int32_t": "i", "uint32_t": "I", "float": "f",
    "int64_t": "q", "uint64_t": "Q", "double": "d",
}


def x25(data, crc=0xFFFF):
    """Bit by bit: shift right, xor the reflected polynomial 0x8408 when a one falls out."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def parse_field(node):
    declared = node.getAttribute("type")
    base, _, rest = declared.partition("[")
    count = int(rest[:-1]) if rest else 0
    # The heartbeat's version byte is an ordinary uint8_t on the wire and in the seed.
    wire = "uint8_t" if base == "uint8_t_mavlink_version" else base
    size = struct.calcsize("<" + CODES[base]) if base != "char" else 1
    return {"name": node.getAttribute("name"), "type": wire, "count": count, "size": size}


def load(folder):
    """Message id -> (name, base fields in declared order, extension fields)."""
    messages = {}
    pending, done = ["ardupilotmega.xml"], set()
    while pending:
        name = pending.pop()
        if name in done:
            continue
        done.add(name)
        document = minidom.parse(os.path.join(folder, name))
        for include in document.getElementsByTagName("include"):
            pending.append(include.firstChild.data.strip())
        for node in document.getElementsByTagName("message"):
            base, extensions = [], []
            target = base
            for child in node.childNodes:
                if child.nodeType != child.ELEMENT_NODE:
                    continue
                if child.tagName == "extensions":
                    target = extensions
                elif child.tagName == "field":
                    target.append(parse_field(child))
            messages[int(node.getAttribute("id"))] = (node.getAttribute("name"), base, extensions)
    return messages


def wire_order(base):
    # Largest type first, and within one size the declared order: take the sizes one after the other.
    return [f for size in (8, 4, 2, 1) for f in base if f["size"] == size]


def seed_of(name, base):
    text = bytearray((name + " ").encode())
    for f in wire_order(base):
        text += (f["type"] + " " + f["name"] + " ").encode()
        if f["count"]:
            text.append(f["count"])
    crc = x25(text)
    return (crc ^ (crc >> 8)) & 0xFF


def length_of(fields):
    return sum(f["size"] * max(f["count"], 1) for f in fields)


def default_value(f, message_id, index, element=0):
    """A value that is neither zero nor the same from one field or message to the next."""
    k = message_id * 37 + index * 11 + element * 5 + 3
    code = CODES[f["type"]]
    if code == "s":
        return ("%s%d" % (f["name"], message_id))[: f["count"] or 1]
    if code in "fd":
        return (k % 400 - 200) / 16.0 + 0.375
    bits = 8 * struct.calcsize("<" + code)
    value = (k * 2654435761 + 0x5A) % (1 << bits)
    if code.islower():
        value -= 1 << (bits - 1)
    return value


def encode(f, value):
    code = CODES[f["type"]]
    if code == "s":
        return struct.pack("<%ds" % f["count"], value.encode())   # zero-padded
    if f["count"]:
        return b"".join(struct.pack("<" + code, v) for v in value)
    return struct.pack("<" + code, value)


def payload(message_id, name, base, extensions, values, with_extensions):
    position = {f["name"]: i for i, f in enumerate(base + extensions)}
    fields = wire_order(base) + (extensions if with_extensions else [])
    out = bytearray()
    for f in fields:
        i = position[f["name"]]
        if f["name"] in values:
            value = values[f["name"]]
        elif f["count"] and f["type"] != "char":
            value = [default_value(f, message_id, i, e) for e in range(f["count"])]
        else:
            value = default_value(f, message_id, i)
        out += encode(f, value)
    unknown = set(values) - set(position)
    if unknown:
        raise ValueError("%s has no field %s" % (name, ", ".join(sorted(unknown))))
    return bytes(out)


def frame(seq, sysid, compid, message_id, body, seed):
    header = bytes([len(body), seq, sysid, compid, message_id])
    crc = x25(header + body + bytes([seed]))
    return bytes([0xFE]) + header + body + bytes([crc & 0xFF, crc >> 8])


# (message id, system, component, field values that differ from the made-up ones, with extensions)
AUTOPILOT, GIMBAL, RADIO, GCS = (1, 1), (1, 154), (51, 68), (255, 190)
CASES = [
    (0, AUTOPILOT, dict(type=2, autopilot=3, base_mode=0x51, custom_mode=5, system_status=4,
                        mavlink_version=3), False),
    (0, GIMBAL, dict(type=26, autopilot=8, base_mode=0, custom_mode=0, system_status=4,
                     mavlink_version=3), False),
    (1, AUTOPILOT, dict(voltage_battery=12350, current_battery=1520, battery_remaining=87), True),
    (22, AUTOPILOT, dict(param_id="RC1_MIN", param_value=1100.0, param_type=9, param_count=1234,
                         param_index=567), False),
    (22, AUTOPILOT, dict(param_id="SERVO_BLH_TRATE", param_value=10.0, param_type=9), False),
    (24, AUTOPILOT, dict(fix_type=3, satellites_visible=14), False),
    (30, AUTOPILOT, dict(roll=0.125, pitch=-0.0625, yaw=2.5), False),
    (33, AUTOPILOT, dict(lat=-353632621, lon=1491652374, alt=584070, relative_alt=12340, hdg=27150), False),
    (35, AUTOPILOT, dict(port=0, rssi=255), False),
    (39, AUTOPILOT, dict(target_system=255, target_component=190, seq=4, frame=3, command=16, current=0,
                         autocontinue=1, x=-35.36, y=149.16, z=50.0), False),
    (74, AUTOPILOT, dict(airspeed=12.5, groundspeed=11.75, heading=271, throttle=46, alt=584.07,
                         climb=-0.5), False),
    (76, GCS, dict(target_system=1, target_component=1, command=400, confirmation=0, param1=1.0,
                   param2=0.0, param3=0.0, param4=0.0, param5=0.0, param6=0.0, param7=0.0), False),
    (77, AUTOPILOT, dict(command=400, result=0), True),
    (109, RADIO, dict(rssi=187, remrssi=179, txbuf=96, noise=61, remnoise=58, rxerrors=3, fixed=1), False),
    (163, AUTOPILOT, {}, False),
    (164, AUTOPILOT, dict(lat=-353632621, lng=1491652374), False),
    (166, RADIO, dict(rssi=187, remrssi=179, txbuf=96, noise=61, remnoise=58, rxerrors=3, fixed=1), False),
    # Ids whose seed tables of 2012 held 0, and that autopilots stream today.
    (65, AUTOPILOT, dict(chancount=16), False),
    (87, AUTOPILOT, {}, False),
    (111, AUTOPILOT, {}, True),
    (116, AUTOPILOT, {}, False),
    (125, AUTOPILOT, dict(Vcc=5012, Vservo=4980, flags=3), False),
    (136, AUTOPILOT, {}, False),
    (147, AUTOPILOT, {}, True),
    (241, AUTOPILOT, {}, False),
    (242, AUTOPILOT, {}, False),
    (253, AUTOPILOT, dict(severity=6, text="EKF3 IMU0 is using GPS"), True),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FOLDER
    messages = {i: m for i, m in load(folder).items() if 0 <= i <= 255}
    lines = [
        "# Made by make_golden_frames.py from the public MAVLink message definitions; run it again",
        "# rather than editing this file.",
    ]
    cases = list(CASES)
    empty = [i for i, (_, base, _) in messages.items() if not base]
    if empty:
        cases.append((empty[0], AUTOPILOT, {}, False))
    for seq, (message_id, (sysid, compid), values, with_extensions) in enumerate(cases, start=17):
        name, base, extensions = messages[message_id]
        body = payload(message_id, name, base, extensions, values, with_extensions)
        data = frame(seq, sysid, compid, message_id, body, seed_of(name, base))
        lines.append("%d %d %d %d %s" % (message_id, seq, sysid, compid, data.hex().upper()))
    for message_id, (name, base, extensions) in sorted(messages.items()):
        lines.append("# seed %d %d" % (message_id, seed_of(name, base)))
    for message_id, (name, base, extensions) in sorted(messages.items()):
        lines.append("# message %d %s %d %d"
                     % (message_id, name, length_of(base), length_of(base) + length_of(extensions)))
    with open(OUTPUT, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d frames, %d seeds; SIMSTATE seed %d"
          % (os.path.basename(OUTPUT), len(cases), len(messages), seed_of(*messages[164][:2])))


if __name__ == "__main__":
    main()
