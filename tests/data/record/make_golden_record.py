#!/usr/bin/env python3
"""Writes empty.rec, session.rec and inputs.md: record catalogs made from the byte layout alone, to check the
C++ writer. Independent generator: it shares no code with the writer.

Container: a table of 36-byte slots (GUID in Windows byte order, position, size, capacity 0, two reserved 0),
then the blocks in slot order: description (slot count), catalog information (type, version 4, compatible 3),
record information (576), media informations (648 each, only with a media), sensor informations (602 each,
only with a sensor), display informations (72), drone sensors (3820), drone specifications (20),
drone medias (60), drone alarms (24).

empty.rec: no media, no sensor, as a new catalog object holds it: everything zero but the Size fields of the
five configuration blocks.
session.rec: one media, three sensors, a digital display; every named field holds a distinct non-zero value,
listed in inputs.md (written by this script, with offsets). Bytes no field names (padding, the tails of
short strings and file names, the servos, the part of the display informations a digital display leaves
unused) are zero.
"""
import itertools
import struct
import uuid

DESCRIPTION = "FFB71F72-D6DF-4948-AA09-9AF2E8FA4705"
INFORMATION = "91B6D691-7413-48EB-A5B3-41540147E310"
RECORD_CATALOG = "9568B731-0FC8-4D67-80C1-9A3DAF438102"
RECORD = "ADEE5152-1DD7-4921-8325-98BB25193729"
MEDIAS = "DE163C7B-423C-4E99-8D1A-128E5F8F4438"
SENSORS = "D3D6139C-D020-4040-8047-52A21834BF23"
DISPLAY = "72CD8B34-4338-40D5-88B2-BC57325C0FB1"
DRONE_SENSORS = "8B837B3F-47E3-41A3-B55E-D56319F528DE"
SPECIFICATIONS = "70301DB9-9B99-4E66-B671-65578412DCBF"
DRONE_MEDIAS = "7814BD33-5DA5-4726-B8AC-564F34618708"
ALARMS = "6870A114-4C21-4E7B-A5A6-B27A38552375"

# Field encoders: each returns (bytes, text for inputs.md).
def u8(v, name=None): return struct.pack("<B", v), f"{v} ({name})" if name else str(v)
def u16(v): return struct.pack("<H", v), str(v)
def i32(v): return struct.pack("<i", v), str(v)
def hex32(v): return struct.pack("<I", v), f"0x{v:08X}"

def single(x):
    raw = struct.pack("<f", x)
    assert struct.unpack("<f", raw)[0] == x, x
    return raw, repr(x)

def double(x): return struct.pack("<d", x), repr(x)
def guid(text): return uuid.UUID(text).bytes_le, "{" + text.upper() + "}"

def short_string(capacity):
    def encode(s):
        raw = s.encode("ascii")
        assert len(raw) <= capacity, s
        return bytes([len(raw)]) + raw.ljust(capacity, b"\0"), f'"{s}" ({len(raw)} of {capacity})'
    return encode

def file_name(s):
    assert len(s) < 260, s
    return s.encode("utf-16-le").ljust(520, b"\0"), f'"{s}"'

SYSTEMTIME = ("year", "month", "day of week", "day", "hour", "minute", "second", "milliseconds")
def system_time(*fields):
    return struct.pack("<8H", *fields), ", ".join(f"{n} {v}" for n, v in zip(SYSTEMTIME, fields))

class Block:
    """A zero-filled block whose fields are placed at their offsets; overlapping fields are an error."""
    def __init__(self, title, ident, size):
        self.title, self.ident, self.data = title, ident, bytearray(size)
        self.owner, self.fields = [None] * size, []

    def put(self, offset, name, encoded):
        raw, text = encoded
        assert offset + len(raw) <= len(self.data), name
        for i in range(offset, offset + len(raw)):
            assert self.owner[i] is None, f"{name} overlaps {self.owner[i]}"
            self.owner[i] = name
        self.data[offset:offset + len(raw)] = raw
        self.fields.append((offset, name, text))

# Sensor roles of the drone sensors block are numbered k = 1, 2, ... in file order.
def provider(k): return f"F1E2D3{k:02X}-B4A5-4697-8877-6655443322{k:02X}"   # rule repeated in inputs.md
def sensor_id(k): return f"1D2C3B{k:02X}-4A59-4687-9796-A5B4C3D2E1{k:02X}"

def sensor_role(b, offset, name, k):
    b.put(offset, name + ".Provider", guid(provider(k)))
    b.put(offset + 16, name + ".ID", guid(sensor_id(k)))

def record_information(filled, medias=0, sensors=0):
    b = Block("record information (TVeltRecordInformation)", RECORD, 576)
    if not filled:
        return b
    b.put(0, "Author", short_string(64)("Ada Pilot"))
    b.put(65, "Drone", short_string(64)("Heron 2"))
    b.put(130, "Title", short_string(64)("Harbour survey, north pier to the lighthouse and back, pass two."))
    b.put(195, "Description", short_string(255)("Calm sea, light westerly wind; one camera and three sensors."))
    b.put(451, "Recorder", short_string(64)("QuelmLite 0.9.3"))
    b.put(516, "Time", system_time(2023, 6, 2, 13, 14, 35, 48, 250))
    b.put(536, "Location.Longitude", double(7.25))
    b.put(544, "Location.Latitude", double(43.5))
    b.put(552, "Location.Altitude", single(152.75))
    b.put(556, "Location.Heading", single(270.5))
    b.put(560, "MediaCount", u16(medias))
    b.put(562, "SensorCount", u16(sensors))
    b.put(564, "ControllerCount", u16(5))
    b.put(566, "ActuatorCount", u16(7))
    b.put(568, "Options", u8(1, "roReserved"))
    return b

def media_information():
    b = Block("media informations (TVeltMediaInformation[0])", MEDIAS, 648)
    b.put(0, "FileName", file_name("session\\camera.avi"))
    b.put(520, "MediaName", short_string(64)("Pilot camera"))
    b.put(585, "MediaID", guid("6D656469-6131-4A2B-8C3D-4E5F60718293"))
    b.put(601, "Options", u8(1, "moVirtualCamera"))
    b.put(602, "StartTime", system_time(2023, 6, 2, 13, 14, 35, 49, 875))
    b.put(618, "MediaTypes", u8(3, "mtVideo, mtAudio"))
    b.put(620, "Video.AspectRatio", single(1.75))
    b.put(624, "Video.OverScan", single(0.0625))
    b.put(628, "Video.Focal", single(3.5))
    b.put(632, "Video.OpticalFormat", u8(11, "of2_3"))
    b.put(633, "Video.SensorType", u8(1, "istCMOS"))
    b.put(634, "Video.VideoFormat", u8(2, "vfSECAM"))
    b.put(636, "Video.Resolution.Width", i32(1280))
    b.put(640, "Video.Resolution.Height", i32(720))
    b.put(644, "Audio.AudioFormat", u8(6, "af51Surround"))
    return b

SESSION_SENSORS = [
    ("session\\gps.idx", "GPS receiver", "53454E31-A1B1-4C11-8D11-0123456789A1"),
    ("session\\ahrs.idx", "Attitude heading reference", "53454E32-A2B2-4C22-8D22-0123456789A2"),
    ("session\\baro.idx", "Barometric altimeter", "53454E33-A3B3-4C33-8D33-0123456789A3"),
]

def sensor_information(n):
    name, title, ident = SESSION_SENSORS[n]
    b = Block(f"sensor informations (TVeltSensorInformation[{n}])", SENSORS, 602)
    b.put(0, "FileName", file_name(name))
    b.put(520, "SensorName", short_string(64)(title))
    b.put(585, "SensorID", guid(ident))
    b.put(601, "Options", u8(1, "soReserved"))
    return b

INSTRUMENTS = ["itFLIR", "itWaterLine", "itPitchLadder", "itCompas", "itAltimeter", "itGPSInfo", "itLineOfSight"]
INSTRUMENT_BITS = [0, 1, 4, 6, 10, 15, 18]

def display_informations(filled):
    b = Block("display informations (TQuelmInformations)", DISPLAY, 72)
    b.put(0, "Size", i32(72))
    if not filled:
        return b
    b.put(4, "IMUEnabled", u8(1, "true"))
    b.put(8, "QuelmType", u8(1, "otDigital"))
    b.put(12, "Alpha", single(0.75))
    b.put(16, "Color", hex32(0x0040C080))
    for offset, name, x in [(20, "LeftPanel", 0.125), (24, "RightPanel", 0.1875),
                            (28, "TopPanel", 0.0625), (32, "BottomPanel", 0.3125)]:
        b.put(offset, name, single(x))
    mask = sum(1 << n for n in INSTRUMENT_BITS)
    b.put(36, "Instruments", (struct.pack("<I", mask), f"0x{mask:08X} ({', '.join(INSTRUMENTS)})"))
    b.put(40, "SpeedRange", single(50.5))
    b.put(44, "VerticalSpeedRange", single(12.25))
    b.put(48, "AltitudeRange", single(300.5))
    return b

POWER_TYPES = [None, "pstElectrical", "pstGlow", "pstGas"]

def drone_sensors(filled):
    b = Block("drone sensors (TQuelmDroneSensors)", DRONE_SENSORS, 3820)
    b.put(0, "Size", i32(3820))
    if not filled:
        return b
    k = itertools.count(1)
    roles = [(4, "FMS"), (36, "AutoPilot")]
    roles += [(68 + 32 * i, "INS." + n) for i, n in enumerate(
        ["GPS", "IMU", "AHRS", "Accelerometer", "Velocimeter", "Gyrometer"])]
    roles += [(260 + 32 * i, "Altimeters." + n) for i, n in enumerate(
        ["BaroAltimeter", "RadarAltimeter", "Thermometer", "Hygrometer"])]
    for offset, name in roles:
        sensor_role(b, offset, name, next(k))
    b.put(388, "Altimeters.MaxRadarAltimeterAltitude", single(6.5))
    roles = [(392 + 32 * i, "Speedometers." + n) for i, n in enumerate(
        ["Variometer", "AirSpeed", "Anemometer", "DynamicAirPressure", "ImpactAirPressure"])]
    roles += [(552, "Barometer"), (584, "Compass")]
    roles += [(616 + 32 * i, "Communications." + n) for i, n in enumerate(
        ["MediaRSSI", "LocalDataRSSI", "RemoteDataRSSI"])]
    for offset, name in roles:
        sensor_role(b, offset, name, next(k))
    for p in range(3):
        base, name = 712 + 44 * p, f"PowerSources[{p}]"
        b.put(base, name + ".PowerType", u8(p + 1, POWER_TYPES[p + 1]))
        sensor_role(b, base + 1, name + ".Sensor", next(k))
        b.put(base + 36, name + ".Min", single(10 * (p + 1) + 0.5))
        b.put(base + 40, name + ".Max", single(10 * (p + 1) + 2.75))
    for e in range(8):
        base, name, x = 844 + 124 * e, f"Engines[{e}]", 100 * (e + 1)
        sensor_role(b, base, name + ".Tachometer", next(k))
        b.put(base + 32, name + ".TachometerMin", single(x + 0.5))
        b.put(base + 36, name + ".TachometerMax", single(x + 10.25))
        sensor_role(b, base + 40, name + ".Temperature", next(k))
        b.put(base + 72, name + ".TemperatureMin", single(x + 20.75))
        b.put(base + 76, name + ".TemperatureMax", single(x + 30.125))
        b.put(base + 80, name + ".PowerType", u8(e % 3 + 1, POWER_TYPES[e % 3 + 1]))
        sensor_role(b, base + 81, name + ".Amperemeter", next(k))
        b.put(base + 116, name + ".AmperemeterMin", single(x + 40.375))
        b.put(base + 120, name + ".AmperemeterMax", single(x + 50.625))
    return b

def drone_specifications(filled):
    b = Block("drone specifications (TQuelmDroneSpecifications)", SPECIFICATIONS, 20)
    b.put(0, "Size", i32(20))
    if filled:
        b.put(4, "AbsoluteCeiling", single(1250.5))
        b.put(8, "DroneType", u8(8, "dtMultiCopter"))
        b.put(12, "StallAirSpeed", single(9.25))
        b.put(16, "MaxAirSpeed", single(27.75))
    return b

def drone_medias(filled):
    b = Block("drone medias (TQuelmDroneMedias)", DRONE_MEDIAS, 60)
    b.put(0, "Size", i32(60))
    if filled:
        cameras = [(4, "PilotCamera", "50494C4F-5443-4A4D-8B01-0A0B0C0D0E0F", (1, "mtVideo"), (9, "of1_2"), 0.03125, 2.75),
                   (32, "CopilotCamera", "434F5049-4C4F-4B54-9C02-1A1B1C1D1E1F", (3, "mtVideo, mtAudio"), (5, "of1_3"), 0.09375, 4.25)]
        for base, name, ident, types, optical, overscan, focal in cameras:
            b.put(base, name + ".ID", guid(ident))
            b.put(base + 16, name + ".MediaTypes", u8(*types))
            b.put(base + 17, name + ".OpticalFormat", u8(*optical))
            b.put(base + 20, name + ".OverScan", single(overscan))
            b.put(base + 24, name + ".Focal", single(focal))
    return b

def drone_alarms(filled):
    b = Block("drone alarms (TQuelmDroneAlarms)", ALARMS, 24)
    b.put(0, "Size", i32(24))
    if filled:
        for offset, name, x in [(4, "MinSpeed", 8.5), (8, "MinAltitude", 15.25), (12, "ReactionTime", 2.5),
                                (16, "LowAltitude", 30.75), (20, "LowFuel", 12.5)]:
            b.put(offset, name, single(x))
    return b

def catalog(blocks):
    """The file, and the position of each block. Blocks sharing an ID (array items) share one entry."""
    entries = [(DESCRIPTION, b""), (INFORMATION, guid(RECORD_CATALOG)[0] + struct.pack("<II", 4, 3))]
    for b in blocks:
        if entries[-1][0] == b.ident:
            entries[-1] = (b.ident, entries[-1][1] + bytes(b.data))
        else:
            entries.append((b.ident, bytes(b.data)))
    slots = len(entries)
    entries[0] = (DESCRIPTION, struct.pack("<I", slots))
    table, content, positions = b"", b"", {}
    for ident, data in entries:
        positions[ident] = 36 * slots + len(content)
        table += guid(ident)[0] + struct.pack("<IIIII", positions[ident], len(data), 0, 0, 0)
        content += data
    return table + content, positions

def session(filled, medias, sensors):
    return ([record_information(filled, len(medias), len(sensors))] + medias + sensors +
            [display_informations(filled), drone_sensors(filled), drone_specifications(filled),
             drone_medias(filled), drone_alarms(filled)])

def hash32(ident):
    p, q = struct.unpack("<QQ", guid(ident)[0])
    return (p >> 32) ^ (p & 0xFFFFFFFF) ^ (q >> 32) ^ (q & 0xFFFFFFFF)

def inputs(blocks, positions):
    lines = ["# Inputs of session.rec", "",
             "Written by make_golden_record.py; the C++ test fills the same structures with these values.",
             "Offsets are within the block (the block's file offset is in its heading). Strings are shown",
             "between quotes; a backslash in a file name is one character (C++ literal \"session\\\\camera.avi\").",
             "Short strings show their length and capacity. GUIDs are in text form (the file holds them in",
             "Windows byte order). Enumerations and sets show their value and member names. Fields not listed",
             "(padding, `Servos`, the analog part of the display informations) are zero.", "",
             "Drone sensor roles are numbered k = 1, 2, ... in file order: `Provider` =",
             "{F1E2D3kk-B4A5-4697-8877-6655443322kk}, `ID` = {1D2C3Bkk-4A59-4687-9796-A5B4C3D2E1kk},",
             "kk being k in two hex digits.", ""]
    seen = {}
    for b in blocks:
        index = seen[b.ident] = seen.get(b.ident, -1) + 1
        size = len(b.data)
        lines += [f"## {b.title}: {size} bytes at {positions[b.ident] + index * size}", ""]
        lines += [f"- {offset}: `{name}` = {text}" for offset, name, text in b.fields]
        lines.append("")
    lines += ["## empty.rec", "", "No media and no sensor: the record information is all zero (`MediaCount` 0,",
              "`SensorCount` 0); the configuration blocks are zero but their `Size` fields (72, 3820, 20, 60, 24).", ""]
    return "\n".join(lines)

def main():
    ids = [DESCRIPTION, INFORMATION, RECORD, MEDIAS, SENSORS, DISPLAY, DRONE_SENSORS, SPECIFICATIONS,
           DRONE_MEDIAS, ALARMS]
    assert len({hash32(i) for i in ids}) == len(ids), "two entry IDs share a hash"

    data, positions = catalog(session(False, [], []))
    assert len(data) == 4888 and positions[RECORD] == 316, (len(data), positions[RECORD])
    assert struct.unpack_from("<I", data, 288)[0] == 8
    with open("empty.rec", "wb") as f:
        f.write(data)

    blocks = session(True, [media_information()], [sensor_information(n) for n in range(3)])
    data, positions = catalog(blocks)
    assert len(data) == 7414, len(data)
    assert (positions[RECORD], positions[MEDIAS], positions[SENSORS]) == (388, 964, 1612), positions
    with open("session.rec", "wb") as f:
        f.write(data)
    with open("inputs.md", "w") as f:
        f.write(inputs(blocks, positions))

if __name__ == "__main__":
    main()
