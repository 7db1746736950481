#!/usr/bin/env python3
"""Writes two files of whole MAVLink frames that a ground station sees every day, framed from the public
MAVLink XML definitions alone.

It reads the definitions on its own and shares nothing with mavlink/make_tables.py or any C++ code, so a
fault in the table generator or the receiver does not reappear in the frames that check them. Before it
ends it cuts its own MAVLink 2 streams up again with a small parser of its own and checks them.

Usage: make_golden_frames.py [folder of the XML definitions]   (default: mavlink/definitions in this
repository)

Lines of golden_frames.txt (MAVLink 1 frames; seeds and lengths of every message id, those above 255
included, which only MAVLink 2 frames can carry):
  <msgid> <seq> <sysid> <compid> <hex of the frame>      FE len seq sys comp msgid payload crc-lo crc-hi
  # seed <msgid> <seed>
  # message <msgid> <name> <payload length of the base fields> <with the extension fields>

Lines of golden_frames_v2.txt (MAVLink 2 frames, and twin streams of MAVLink 1 and 2 frames that must
leave a receiver with the same vehicle state; its header comments say more):
  frame <kind> <msgid> <seq> <sysid> <compid> <hex of the frame>
      kind: plain, truncated, extended, signed, incompatible or id24
  # case <case> <first seq> <frames in the v1 stream> <frames in the v2 stream>
  twin <case> v1 <hex of a stream of MAVLink 1 frames>
  twin <case> v2 <hex of the same messages as a stream of MAVLink 2 frames>
      case: truncated, extensions, signed, incompatible or interleaved
"""

import hashlib
import os
import struct
import sys
from xml.dom import minidom

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
DEFAULT_FOLDER = os.path.join(REPO, "mavlink", "definitions")
OUTPUT = os.path.join(HERE, "golden_frames.txt")
OUTPUT_V2 = os.path.join(HERE, "golden_frames_v2.txt")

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


def load(folder, sources=None):
    """Message id -> (name, base fields in declared order, extension fields); sources, when given, gets
    message id -> file that defines it."""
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
            if sources is not None:
                sources[int(node.getAttribute("id"))] = name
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


def payload(message_id, name, base, extensions, values, with_extensions, strict=False):
    """Wire-order payload. strict: every base field must be given (no made-up values), and extension
    fields not given are zero, as a sender that does not fill them leaves them."""
    position = {f["name"]: i for i, f in enumerate(base + extensions)}
    fields = wire_order(base) + (extensions if with_extensions else [])
    out = bytearray()
    for f in fields:
        i = position[f["name"]]
        if f["name"] in values:
            value = values[f["name"]]
        elif strict and f in base:
            raise ValueError("%s needs a value for %s" % (name, f["name"]))
        elif strict:
            value = "" if f["type"] == "char" else [0] * f["count"] if f["count"] else 0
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


def write_v1(messages):
    lines = [
        "# Made by make_golden_frames.py from the public MAVLink message definitions; run it again",
        "# rather than editing this file. Seeds and lengths cover every message id; ids above 255 travel",
        "# only in MAVLink 2 frames (golden_frames_v2.txt).",
    ]
    cases = list(CASES)
    empty = [i for i, (_, base, _) in messages.items() if not base and i <= 255]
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
    print("%s: %d frames, %d seeds (%d above 255); SIMSTATE seed %d"
          % (os.path.basename(OUTPUT), len(cases), len(messages), sum(1 for i in messages if i > 255),
             seed_of(*messages[164][:2])))


# MAVLink 2 -------------------------------------------------------------------------------------------

SIGNED, INCOMPATIBLE = 0x01, 0x02   # incompat_flags: a signature follows / a flag this receiver lacks
SIGNING_KEY = bytes(range(32))
LINK_ID = 1
# Signing timestamps count 10 microseconds from 2015-01-01 00:00 UTC; this is 2025-01-01.
FIRST_STAMP = 3653 * 86400 * 100000


class Clock:
    """Signing timestamps, strictly rising as a signing link requires."""

    def __init__(self):
        self.stamp = FIRST_STAMP

    def __call__(self):
        self.stamp += 2500   # 25 ms between frames
        return self.stamp


def frame2(seq, sysid, compid, message_id, body, seed, incompat=0, stamp=None):
    # A MAVLink 2 sender drops the payload's trailing zeros but keeps at least one byte.
    body = body.rstrip(b"\0") or b"\0"
    header = bytes([len(body), incompat, 0, seq, sysid, compid]) + message_id.to_bytes(3, "little")
    crc = x25(header + body + bytes([seed]))
    data = bytes([0xFD]) + header + body + bytes([crc & 0xFF, crc >> 8])
    if incompat & SIGNED:
        data += bytes([LINK_ID]) + stamp.to_bytes(6, "little")
        # Nobody here checks it, but a real one costs nothing: SHA-256 of key, frame, link and stamp.
        data += hashlib.sha256(SIGNING_KEY + data).digest()[:6]
    return data


class Noise:
    """Line noise from a fixed xorshift generator, so that every Python writes the same bytes."""

    def __init__(self, seeds, state=0x2545F491):
        self.seeds, self.state = seeds, state

    def below(self, n):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x % n

    def chunk(self):
        while True:
            data = bytearray(self.below(256) for _ in range(self.below(21)))
            # Plant a start marker now and then so that the receiver meets false starts; its claimed
            # frame ends inside the noise, so even a receiver that never looks back loses no real frame.
            if len(data) >= 10 and self.below(5) < 3:
                marker = 0xFE if self.below(2) else 0xFD
                room = len(data) - (8 if marker == 0xFE else 12)
                if room >= 0:
                    at = self.below(room + 1)
                    data[at], data[at + 1] = marker, self.below(room - at + 1)
                    if marker == 0xFD:
                        data[at + 2] &= 0xFF & ~SIGNED
            if harmless(data, self.seeds):
                return bytes(data)


def harmless(data, seeds):
    """Every start marker in data claims a frame that ends inside data and fails its checksum."""
    for i, byte in enumerate(data):
        if byte in (0xFE, 0xFD):
            end = claimed(data, i)
            if end is None or end > len(data) or read(data, i, seeds):
                return False
    return True


def twin(messages, case, start, items, signed=False, mixed=False):
    """Builds one twin case. items: (message id, values, how) with how one of
    ""        an ordinary vehicle frame in both streams
    "ext"     as "", and the MAVLink 2 frame carries the extension fields given in values
    "drop"    MAVLink 2 only, incompat flag 0x02, repeating the sequence number of the frame before
    "gimbal"  MAVLink 2 only, from the gimbal with its own sequence counter
    Returns (v1 stream, v2 stream, v1 frame count, v2 frame count)."""
    seeds = {i: seed_of(name, base) for i, (name, base, _) in messages.items()}
    noise = Noise(seeds) if mixed else None
    clock = Clock()
    v1, v2 = bytearray(), bytearray()
    counts = [0, 0]
    seq, gimbal_seq, vehicle_frames = start, GIMBAL_FIRST_SEQ, 0
    for message_id, values, how in items + [(253, dict(severity=6, text="END " + case), "")]:
        name, base, extensions = messages[message_id]
        seed = seed_of(name, base)
        body = payload(message_id, name, base, extensions, values, how == "ext", strict=True)
        flags = SIGNED if signed else 0
        if how == "drop":
            number, sender, flags = (seq - 1) % 256, AUTOPILOT, INCOMPATIBLE
        elif how == "gimbal":
            number, sender, gimbal_seq = gimbal_seq, GIMBAL, (gimbal_seq + 1) % 256
        else:
            number, sender, seq = seq, AUTOPILOT, (seq + 1) % 256
            base_body = payload(message_id, name, base, extensions, values, False, strict=True)
            old = frame(number, *sender, message_id, base_body, seed)
            v1 += old
            counts[0] += 1
        if mixed and v2:
            v2 += noise.chunk()
        if mixed and how in ("", "ext") and vehicle_frames % 2 == 0:
            v2 += old   # the MAVLink 1 frames of the mixed stream: first, third, fifth... vehicle frame
        else:
            v2 += frame2(number, *sender, message_id, body, seed, flags, clock() if flags & SIGNED else None)
        vehicle_frames += how in ("", "ext")
        counts[1] += 1
    return bytes(v1), bytes(v2), counts[0], counts[1]


GIMBAL_FIRST_SEQ = 200

HEARTBEAT = dict(type=2, autopilot=3, base_mode=0x51, custom_mode=5, system_status=4, mavlink_version=3)
SYS_STATUS = dict(onboard_control_sensors_present=0x1321FC2F, onboard_control_sensors_enabled=0x1321DC2F,
                  onboard_control_sensors_health=0x1321FC2F, load=312, voltage_battery=12350,
                  current_battery=1520, battery_remaining=0, drop_rate_comm=12, errors_comm=3,
                  errors_count1=0, errors_count2=0, errors_count3=0, errors_count4=0)
ATTITUDE = dict(time_boot_ms=123456, roll=0.125, pitch=-0.0625, yaw=2.5, rollspeed=0.015625,
                pitchspeed=-0.0078125, yawspeed=0.0)
GLOBAL_POSITION_INT = dict(time_boot_ms=123500, lat=-353632621, lon=1491652374, alt=584070,
                           relative_alt=12340, vx=152, vy=-37, vz=-12, hdg=0)
GPS_RAW_INT = dict(time_usec=123400000, lat=-353632610, lon=1491652380, alt=584100, eph=121, epv=189,
                   vel=156, cog=27150, fix_type=3, satellites_visible=0)
VFR_HUD = dict(airspeed=12.5, groundspeed=11.75, alt=596.375, climb=-0.5, heading=271, throttle=0)
MISSION_CURRENT = dict(seq=0)
RAW_IMU = dict(time_usec=123456789, xacc=-12, yacc=8, zacc=-1003, xgyro=3, ygyro=-2, zgyro=1, xmag=231,
               ymag=-112, zmag=0)
SCALED_PRESSURE = dict(time_boot_ms=123480, press_abs=1013.25, press_diff=0.0, temperature=0)
NAV_CONTROLLER_OUTPUT = dict(nav_roll=2.5, nav_pitch=-1.25, alt_error=0.75, aspd_error=0.25,
                             xtrack_error=-0.375, nav_bearing=271, target_bearing=268, wp_dist=0)
PARAM_RTL_ALT = dict(param_id="RTL_ALT", param_value=1500.0, param_type=9, param_count=2, param_index=0)
PARAM_WPNAV_SPEED = dict(param_id="WPNAV_SPEED", param_value=500.0, param_type=9, param_count=2,
                         param_index=1)
MISSION_ITEM = dict(target_system=255, target_component=190, seq=0, frame=3, command=16, current=0,
                    autocontinue=1, param1=0.0, param2=2.0, param3=0.0, param4=0.0, x=-35.36, y=149.16,
                    z=50.0)
GIMBAL_STATUS = dict(target_system=0, target_component=0, time_boot_ms=123470, flags=4 | 8 | 32,
                     q=[0.9238795, 0.0, -0.3826834, 0.0], angular_velocity_x=0.0, angular_velocity_y=0.0,
                     angular_velocity_z=0.0, failure_flags=0)


def changed(values, **changes):
    out = dict(values)
    out.update(changes)
    return out


def statustext(text):
    return dict(severity=6, text=text)


# Telemetry whose MAVLink 2 payloads mostly end in zeros.
TRUNCATED = [
    (0, HEARTBEAT, ""), (1, SYS_STATUS, ""), (30, ATTITUDE, ""), (33, GLOBAL_POSITION_INT, ""),
    (24, GPS_RAW_INT, ""), (74, VFR_HUD, ""), (42, MISSION_CURRENT, ""),
    (253, statustext("Ready to FLY"), ""), (22, PARAM_RTL_ALT, ""), (27, RAW_IMU, ""),
    (29, SCALED_PRESSURE, ""), (62, NAV_CONTROLLER_OUTPUT, ""),
]

EXTENSIONS = [
    (0, HEARTBEAT, ""),
    # 0x80000000 in the present mask says the extended masks are in use.
    (1, changed(SYS_STATUS, onboard_control_sensors_present=0x9321FC2F, battery_remaining=76,
                onboard_control_sensors_present_extended=1, onboard_control_sensors_enabled_extended=1,
                onboard_control_sensors_health_extended=1), "ext"),
    (30, changed(ATTITUDE, time_boot_ms=223456, yawspeed=0.03125), ""),
    (24, changed(GPS_RAW_INT, satellites_visible=14, alt_ellipsoid=605120, h_acc=850, v_acc=1300,
                 vel_acc=210, hdg_acc=150000, yaw=27150), "ext"),
    (29, changed(SCALED_PRESSURE, press_diff=0.125, temperature=2515, temperature_press_diff=2490), "ext"),
    # id stays 0 (the first IMU, as a MAVLink 1 receiver assumes); only the temperature is new.
    (27, changed(RAW_IMU, zmag=-380, temperature=4150), "ext"),
    (42, dict(seq=3, total=7, mission_state=3, mission_mode=1, mission_id=0x1A2B3C4D, fence_id=0x5E6F7081,
              rally_points_id=17), "ext"),
]

SIGNED_CASE = [
    (0, HEARTBEAT, ""), (1, changed(SYS_STATUS, battery_remaining=64), ""), (30, ATTITUDE, ""),
    (33, changed(GLOBAL_POSITION_INT, hdg=27150), ""), (24, changed(GPS_RAW_INT, satellites_visible=12), ""),
    (74, changed(VFR_HUD, throttle=46), ""), (42, dict(seq=2), ""),
]

# The dropped frames say something else (armed, RTL, rolled over), and later good frames do not repeat
# those messages: a receiver that takes a dropped frame ends in another state.
INCOMPATIBLE_CASE = [
    (0, HEARTBEAT, ""), (30, ATTITUDE, ""), (33, GLOBAL_POSITION_INT, ""),
    (30, changed(ATTITUDE, time_boot_ms=123600, roll=-1.5, pitch=0.75, yaw=-2.0, yawspeed=0.5), "drop"),
    (0, changed(HEARTBEAT, base_mode=0xD1, custom_mode=6, system_status=5), "drop"),
    (74, VFR_HUD, ""), (1, changed(SYS_STATUS, battery_remaining=55), ""), (24, GPS_RAW_INT, ""),
]

INTERLEAVED = [
    (0, HEARTBEAT, ""), (1, SYS_STATUS, ""), (30, ATTITUDE, ""), (33, GLOBAL_POSITION_INT, ""),
    (24, GPS_RAW_INT, ""), (285, GIMBAL_STATUS, "gimbal"), (74, VFR_HUD, ""), (42, MISSION_CURRENT, ""),
    (27, RAW_IMU, ""), (29, SCALED_PRESSURE, ""), (62, NAV_CONTROLLER_OUTPUT, ""), (22, PARAM_RTL_ALT, ""),
    (22, PARAM_WPNAV_SPEED, ""), (39, MISSION_ITEM, ""),
    (285, changed(GIMBAL_STATUS, time_boot_ms=123670, q=[0.9659258, 0.0, -0.258819, 0.0]), "gimbal"),
    (253, statustext("Ready to FLY"), ""),
    (30, changed(ATTITUDE, time_boot_ms=123700, roll=0.25, yawspeed=-0.015625), ""),
]

# (name, first sequence number, items, every MAVLink 2 frame signed, mixed and noisy)
TWINS = [
    ("truncated", 10, TRUNCATED, False, False),
    ("extensions", 40, EXTENSIONS, False, False),
    ("signed", 250, SIGNED_CASE, True, False),   # the sequence number wraps from 255 to 0
    ("incompatible", 70, INCOMPATIBLE_CASE, False, False),
    ("interleaved", 120, INTERLEAVED, False, True),
]

# (kind, message id, sender, values, with extensions, incompat flags)
SINGLES = [
    ("plain", 0, AUTOPILOT, HEARTBEAT, False, 0),
    ("plain", 30, AUTOPILOT, changed(ATTITUDE, yawspeed=0.03125), False, 0),
    ("plain", 22, AUTOPILOT, dict(param_id="RC1_MIN", param_value=1100.0, param_type=9, param_count=1234,
                                  param_index=567), False, 0),
    ("truncated", 42, AUTOPILOT, dict(seq=0), False, 0),                 # all zero: one byte stays
    ("truncated", 77, AUTOPILOT, dict(command=0, result=0), False, 0),   # all zero: one byte stays
    ("truncated", 77, AUTOPILOT, dict(command=400, result=0), False, 0),
    ("truncated", 253, AUTOPILOT, statustext("Arming motors"), False, 0),
    ("truncated", 24, AUTOPILOT, GPS_RAW_INT, False, 0),
    ("truncated", 1, AUTOPILOT, SYS_STATUS, False, 0),
    ("extended", 1, AUTOPILOT, EXTENSIONS[1][1], True, 0),
    ("extended", 24, AUTOPILOT, EXTENSIONS[3][1], True, 0),
    ("extended", 77, AUTOPILOT, dict(command=400, result=0, progress=0, result_param2=0, target_system=255,
                                     target_component=190), True, 0),
    # Zeros at the end of the extension fields are trimmed too: longer than the base, shorter than all.
    ("extended", 42, AUTOPILOT, dict(seq=3, total=7, mission_state=3, mission_mode=1), True, 0),
    ("signed", 0, AUTOPILOT, HEARTBEAT, False, SIGNED),
    ("signed", 30, AUTOPILOT, ATTITUDE, False, SIGNED),
    ("incompatible", 0, AUTOPILOT, changed(HEARTBEAT, base_mode=0xD1, custom_mode=6), False, INCOMPATIBLE),
    ("incompatible", 30, AUTOPILOT, changed(ATTITUDE, roll=-1.5), False, INCOMPATIBLE | SIGNED),
    ("id24", 285, GIMBAL, GIMBAL_STATUS, False, 0),
    ("id24", 11030, AUTOPILOT, dict(temperature=[41, 43, 40, 42], voltage=[1612, 1609, 1611, 1610],
                                    current=[812, 790, 805, 798], totalcurrent=[312, 305, 309, 307],
                                    rpm=[11250, 11310, 11190, 11275], count=[4021, 4019, 4022, 4020]),
     False, 0),
]
SINGLES_FIRST_SEQ = 60


def write_v2(messages):
    seeds = {i: seed_of(name, base) for i, (name, base, _) in messages.items()}
    lines = [
        "# Made by make_golden_frames.py from the public MAVLink message definitions; run it again",
        "# rather than editing this file.",
        "#",
        "# MAVLink 2 frame: FD len incompat compat seq sys comp msgid(3 bytes, little-endian) payload",
        "# crc-lo crc-hi [link timestamp(6, little-endian) signature(6)]. The checksum is X.25 over every",
        "# byte after FD up to the end of the payload, then the message's seed (see golden_frames.txt).",
        "# Trailing zeros of the payload are not sent (one byte always is); a receiver zero-fills them.",
        "# The 13 signature bytes follow when incompat has bit 0x01: link id %d, timestamp (10 us since"
        % LINK_ID,
        "# 2015) rising from %d in steps of 2500, signature = first 6 bytes of SHA-256 over the key"
        % (FIRST_STAMP + 2500),
        "# 00 01 .. 1F followed by the frame from FD up to the timestamp. Any other incompat bit: drop it.",
        "#",
        "# frame <kind> <msgid> <seq> <sysid> <compid> <hex of one MAVLink 2 frame>",
        "#   plain: nothing trimmed; truncated: trailing zeros trimmed (down to 1 byte when all are zero);",
        "#   extended: extension fields sent; signed: with signature; incompatible: incompat 0x02, a",
        "#   receiver must drop it; id24: a message id above 255.",
        "# # case <case> <first seq> <frames in the v1 stream> <frames in the v2 stream>",
        "# twin <case> v1 <hex of a stream of MAVLink 1 frames, base fields only, as in golden_frames.txt>",
        "# twin <case> v2 <hex of the same messages, same seq/sys/comp, as MAVLink 2 frames>",
        "#   A receiver must reach the same vehicle state from either stream. Vehicle frames come from",
        "#   system 1 component 1, numbered from <first seq> on (wrapping after 255). The last frame of",
        "#   both streams is STATUSTEXT severity 6 \"END <case>\".",
        "#   truncated: telemetry whose MAVLink 2 payloads end in zeros and are trimmed.",
        "#   extensions: the MAVLink 2 frames also carry non-zero extension fields.",
        "#   signed: every MAVLink 2 frame is signed.",
        "#   incompatible: the v2 stream also holds frames with incompat 0x02 (good checksums, other",
        "#     values); each repeats the sequence number of the frame before it. The v1 stream lacks them.",
        "#   interleaved: v2 is one noisy stream of MAVLink 1 frames (the 1st, 3rd, 5th... vehicle frame)",
        "#     and MAVLink 2 frames (the others) under one sequence counter, with 0..20 bytes of line noise",
        "#     between frames; noise start markers claim frames that end inside the noise and fail their",
        "#     checksum. It also holds id-above-255 frames from system 1 component 154 (gimbal), numbered",
        "#     from %d by their own counter. v1 is the clean stream of the vehicle's MAVLink 1 frames."
        % GIMBAL_FIRST_SEQ,
    ]
    singles, clock = [], Clock()
    for seq, (kind, message_id, (sysid, compid), values, with_extensions, flags) in enumerate(
            SINGLES, start=SINGLES_FIRST_SEQ):
        name, base, extensions = messages[message_id]
        body = payload(message_id, name, base, extensions, values, with_extensions, strict=True)
        stamp = clock() if flags & SIGNED else None
        data = frame2(seq, sysid, compid, message_id, body, seeds[message_id], flags, stamp)
        singles.append((kind, message_id, seq, sysid, compid, data))
        lines.append("frame %s %d %d %d %d %s" % (kind, message_id, seq, sysid, compid, data.hex().upper()))
    twins = []
    for case, start, items, signed, mixed in TWINS:
        v1, v2, n1, n2 = twin(messages, case, start, items, signed, mixed)
        twins.append((case, start, v1, v2, n1, n2))
        lines.append("# case %s %d %d %d" % (case, start, n1, n2))
        lines.append("twin %s v1 %s" % (case, v1.hex().upper()))
        lines.append("twin %s v2 %s" % (case, v2.hex().upper()))
    with open(OUTPUT_V2, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d frames, %d twin cases" % (os.path.basename(OUTPUT_V2), len(singles), len(twins)))
    return singles, twins


# An independent reading of the MAVLink 2 output ------------------------------------------------------

class Frame:
    def __init__(self, version, flags, seq, sysid, compid, msgid, body, start, end):
        self.version, self.flags, self.seq, self.sysid, self.compid = version, flags, seq, sysid, compid
        self.msgid, self.body, self.start, self.end = msgid, body, start, end

    def key(self):
        return self.msgid, self.seq, self.sysid, self.compid


def claimed(s, i):
    """End of the frame a start marker at i claims, or None: no marker, or its header is cut off."""
    if s[i] == 0xFE and i + 1 < len(s):
        return i + 8 + s[i + 1]
    if s[i] == 0xFD and i + 2 < len(s):
        return i + 12 + s[i + 1] + (13 if s[i + 2] & SIGNED else 0)
    return None


def read(s, i, seeds):
    """The frame at i if it is whole, of a known id and its checksum holds; else None."""
    end = claimed(s, i)
    if end is None or end > len(s):
        return None
    n = s[i + 1]
    if s[i] == 0xFE:
        version, flags, msgid, at = 1, 0, s[i + 5], i + 6
        seq, sysid, compid = s[i + 2:i + 5]
    else:
        version, flags, msgid, at = 2, s[i + 2], int.from_bytes(s[i + 7:i + 10], "little"), i + 10
        seq, sysid, compid = s[i + 4:i + 7]
    if msgid not in seeds or x25(s[i + 1:at + n] + bytes([seeds[msgid]])) != s[at + n] | s[at + n + 1] << 8:
        return None
    return Frame(version, flags, seq, sysid, compid, msgid, bytes(s[at:at + n]), i, end)


def cut(s, seeds):
    """Looks again one byte after every start marker that does not lead to a good frame."""
    frames, i = [], 0
    while i < len(s):
        f = read(s, i, seeds)
        if f:
            frames.append(f)
        i = f.end if f else i + 1
    return frames


def cut_without_looking_back(s, seeds):
    """Swallows whatever a start marker claims, good or bad, as simple receivers do."""
    frames, i = [], 0
    while i < len(s):
        end = claimed(s, i)
        f = read(s, i, seeds) if end else None
        if f:
            frames.append(f)
        i = end if end else i + 1
    return frames


def signature_holds(s, f):
    signature = hashlib.sha256(SIGNING_KEY + s[f.start:f.end - 6]).digest()[:6]
    whole = f.end - f.start == len(f.body) + 25
    return whole and s[f.end - 13] == LINK_ID and signature == s[f.end - 6:f.end]


def trimmed_right(f):
    return len(f.body) >= 1 and (f.body[-1] != 0 or len(f.body) == 1)


def check(messages, singles, twins):
    assert x25(b"123456789") == 0x6F91   # the X.25 check value
    seeds = {i: seed_of(name, base) for i, (name, base, _) in messages.items()}
    base_length = {i: length_of(base) for i, (_, base, _) in messages.items()}
    full_length = {i: length_of(base) + length_of(ext) for i, (_, base, ext) in messages.items()}
    kinds = {}
    for kind, message_id, seq, sysid, compid, data in singles:
        frames = cut(data, seeds)
        assert len(frames) == 1 and frames[0].start == 0 and frames[0].end == len(data), kind
        f = frames[0]
        assert f.version == 2 and f.key() == (message_id, seq, sysid, compid) and trimmed_right(f), kind
        assert len(f.body) <= full_length[f.msgid]
        assert (f.flags & SIGNED == 0) == (f.end - f.start == len(f.body) + 12)
        assert kind != "plain" or (f.flags == 0 and len(f.body) == base_length[f.msgid])
        assert kind != "truncated" or (f.flags == 0 and len(f.body) < base_length[f.msgid])
        assert kind != "extended" or (f.flags == 0 and len(f.body) > base_length[f.msgid])
        assert kind != "signed" or (f.flags == SIGNED and signature_holds(data, f))
        assert kind != "incompatible" or f.flags & INCOMPATIBLE
        assert kind != "id24" or (f.msgid > 255 and f.flags == 0)
        kinds[kind] = kinds.get(kind, 0) + 1
    assert set(kinds) == {"plain", "truncated", "extended", "signed", "incompatible", "id24"}
    assert any(len(s[5]) == 13 for s in singles if s[0] == "truncated")   # a payload of one byte

    for case, start, v1, v2, n1, n2 in twins:
        one, two = cut(v1, seeds), cut(v2, seeds)
        for stream, frames in ((v1, one), (v2, two)):
            simple = cut_without_looking_back(stream, seeds)
            assert [f.key() for f in simple] == [f.key() for f in frames], case
            last = frames[-1]
            assert last.msgid == 253 and last.body[0] == 6, case
            assert last.body[1:].rstrip(b"\0") == ("END " + case).encode(), case
            assert last.end == len(stream), case
        assert len(one) == n1 and len(two) == n2, case
        # Back to back, nothing in between, except in the noisy stream.
        for frames in (one, two) if case != "interleaved" else (one,):
            assert frames[0].start == 0 and all(a.end == b.start for a, b in zip(frames, frames[1:])), case
        assert all(f.version == 1 and f.flags == 0 for f in one), case
        assert [f.seq for f in one] == [(start + k) % 256 for k in range(n1)], case
        kept = [f for f in two if not f.flags & ~SIGNED and (f.sysid, f.compid) == AUTOPILOT]
        assert [f.key() for f in kept] == [f.key() for f in one], case
        for a, b in zip(one, kept):
            n = base_length[a.msgid]
            assert len(a.body) == n, case
            if b.version == 2:
                assert trimmed_right(b) and len(b.body) <= full_length[b.msgid], case
                assert (b.body + bytes(n))[:n] == a.body, case
            else:
                assert b.body == a.body, case
        dropped = [k for k, f in enumerate(two) if f.flags & ~SIGNED]
        assert all(k > 0 and two[k].seq == two[k - 1].seq for k in dropped), case
        others = [f for f in two if (f.sysid, f.compid) != AUTOPILOT]
        v2_frames = [f for f in two if f.version == 2]
        trimmed = [f for f in kept if f.version == 2 and len(f.body) < base_length[f.msgid]]
        extended = [f for f in kept if f.version == 2 and len(f.body) > base_length[f.msgid]]
        signed = [f for f in two if f.flags & SIGNED]
        assert all(signature_holds(v2, f) for f in signed), case
        assert len(two) == len(kept) + len(dropped) + len(others), case
        if case == "truncated":
            assert len(trimmed) >= 8 and not extended and len(two) == len(v2_frames), case
        if case == "extensions":
            assert len(extended) >= 5, case
        if case == "signed":
            assert len(signed) == len(two) and any(f.seq == 0 for f in two), case
        if case == "incompatible":
            assert len(dropped) >= 2 and not signed, case
        if case == "interleaved":
            assert 0 < len(v2_frames) < len(two) and not dropped, case
            assert others and all(f.msgid > 255 and f.version == 2 for f in others), case
            assert [f.seq for f in others] == list(range(GIMBAL_FIRST_SEQ, GIMBAL_FIRST_SEQ + len(others)))
            noise = bytearray(v2)
            for f in two:
                noise[f.start:f.end] = bytes(f.end - f.start)
            assert noise.count(0xFE) >= 2 and noise.count(0xFD) >= 2, case
        else:
            assert not others, case
        print("  %-12s seq %3d: v1 %2d frames, v2 %2d (trimmed %d, extended %d, signed %d, dropped %d, "
              "other component %d, MAVLink 1 inside %d)"
              % (case, start, len(one), len(two), len(trimmed), len(extended), len(signed), len(dropped),
                 len(others), len(two) - len(v2_frames)))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FOLDER
    sources = {}
    messages = load(folder, sources)
    write_v1(messages)
    singles, twins = write_v2(messages)
    check(messages, singles, twins)
    print("  id24 frames from %s" % ", ".join(
        "%d (%s)" % (s[1], sources[s[1]]) for s in singles if s[0] == "id24"))


if __name__ == "__main__":
    main()
