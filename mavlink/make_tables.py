#!/usr/bin/env python3
"""Writes Velt.MAVLink.Tables.inc: for every message id of the definitions, the CRC_EXTRA seed, the
payload lengths without and with extension fields, and the name, read from the public MAVLink message
definitions (ardupilotmega.xml and the files it includes). Ids up to 255 are indexed directly; the
24-bit ids that only MAVLink 2 frames carry follow in a table sorted by id.

Usage: make_tables.py [folder of the XML definitions]
The folder defaults to mavlink/definitions in this repository. Run it again whenever the definitions
change, and commit the table it writes: the build never reads the XML.
"""

import os
import sys
import textwrap
import xml.etree.ElementTree as ElementTree

ROOT_FILE = "ardupilotmega.xml"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FOLDER = os.path.join(REPO, "mavlink", "definitions")
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Velt.MAVLink.Tables.inc")

TYPE_SIZES = {
    "char": 1, "int8_t": 1, "uint8_t": 1,
    "int16_t": 2, "uint16_t": 2,
    "int32_t": 4, "uint32_t": 4, "float": 4,
    "int64_t": 8, "uint64_t": 8, "double": 8,
}

# Seeds of earlier definitions that vehicles in service still send, accepted besides the current one.
# Each entry: message id -> (seed, why it is kept).
LEGACY_SEEDS = {
    164: (111, "SIMSTATE from before lat and lng changed from float to int32_t degE7: autopilots and "
               "simulators built before the change still send it"),
}


def crc_accumulate(data, crc):
    """The X.25 checksum (CRC-16/MCRF4XX) of data, carried on from crc."""
    for byte in data:
        t = (byte ^ crc) & 0xFF
        t ^= (t << 4) & 0xFF
        crc = ((crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4)) & 0xFFFF
    return crc


class Field:
    def __init__(self, element):
        self.name = element.get("name")
        type_text = element.get("type")
        self.array_length = 0
        if "[" in type_text:
            type_text, count = type_text.rstrip("]").split("[")
            self.array_length = int(count)
        # The version byte of HEARTBEAT is filled in by the protocol but travels as a plain uint8_t.
        if type_text == "uint8_t_mavlink_version":
            type_text = "uint8_t"
        if type_text not in TYPE_SIZES:
            raise ValueError("field %s has unknown type %s" % (self.name, element.get("type")))
        self.type = type_text

    @property
    def size(self):
        return TYPE_SIZES[self.type] * max(1, self.array_length)


class Message:
    def __init__(self, element, source):
        self.id = int(element.get("id"))
        self.name = element.get("name")
        self.source = source
        self.base = []
        self.extensions = []
        into = self.base
        for child in element:
            if child.tag == "extensions":
                into = self.extensions
            elif child.tag == "field":
                into.append(Field(child))

    def wire_order(self):
        # Largest element type first; sorted() is stable, so equal sizes keep their declared order.
        # Extension fields are never reordered: they follow in the order they were declared.
        return sorted(self.base, key=lambda f: TYPE_SIZES[f.type], reverse=True)

    def crc_extra(self):
        crc = crc_accumulate((self.name + " ").encode("ascii"), 0xFFFF)
        for field in self.wire_order():
            crc = crc_accumulate((field.type + " ").encode("ascii"), crc)
            crc = crc_accumulate((field.name + " ").encode("ascii"), crc)
            if field.array_length:
                crc = crc_accumulate([field.array_length], crc)
        return (crc & 0xFF) ^ (crc >> 8)

    def min_length(self):
        return sum(f.size for f in self.base)

    def max_length(self):
        return self.min_length() + sum(f.size for f in self.extensions)


def read_definitions(folder, file_name, messages, seen):
    """Adds the messages of file_name and of the files it includes (each file once) to messages."""
    if file_name in seen:
        return
    seen.add(file_name)
    root = ElementTree.parse(os.path.join(folder, file_name)).getroot()
    for include in root.findall("include"):
        read_definitions(folder, include.text.strip(), messages, seen)
    for element in root.iter("message"):
        message = Message(element, file_name)
        known = messages.get(message.id)
        if known and known.name != message.name:
            raise ValueError("id %d is %s in %s and %s in %s"
                             % (message.id, known.name, known.source, message.name, file_name))
        messages[message.id] = message


def write_table(messages, output):
    width = max(len(m.name) for m in messages.values()) + 3
    for message in messages.values():
        if message.max_length() > 255:
            raise ValueError("%s does not fit a frame" % message.name)

    def entry(message, close="},"):
        name = ('"%s"%s' % (message.name, close)).ljust(width + len(close) - 2)
        return "{%3d, %3d, %3d, %s// %s" % (message.crc_extra(), message.min_length(), message.max_length(),
                                            name, message.source)

    rows = []
    for message_id in range(256):
        message = messages.get(message_id)
        if message is None:
            rows.append("    /* %3d */ {0, 0, 0, nullptr}," % message_id)
        else:
            rows.append("    /* %3d */ %s" % (message_id, entry(message)))
    extended = ["    {%5d, %s" % (message_id, entry(messages[message_id], "}},"))
                for message_id in sorted(i for i in messages if i > 255)]
    legacy = []
    for message_id, (seed, why) in sorted(LEGACY_SEEDS.items()):
        if messages[message_id].crc_extra() == seed:
            raise ValueError("the old seed of %d is its current one" % message_id)
        comment = "".join("    // %s\n" % line for line in textwrap.wrap(why, 100))
        legacy.append("%s    {%d, %d}," % (comment, message_id, seed))

    text = """\
// Generated by make_tables.py from the public MAVLink message definitions (ardupilotmega.xml and the
// files it includes). Do not edit by hand: change the script or the definitions and run it again.
// Data only: Velt.MAVLink.Tables.cpp includes it and looks ids up in it.

// Indexed by message id: CRC_EXTRA seed, payload length without and with extension fields, name.
// A null name marks an id without definition.
constexpr TMAVLinkMessageInfo MessageInfos[256] = {{
{rows}
}};

// The ids above 255, which only MAVLink 2 frames carry, sorted by id.
constexpr TExtendedMessageInfo ExtendedMessageInfos[] = {{
{extended}
}};

// Seeds of earlier definitions that vehicles in service still send.
constexpr TLegacySeed LegacySeeds[] = {{
{legacy}
}};
""".format(rows="\n".join(rows), extended="\n".join(extended), legacy="\n".join(legacy))
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FOLDER
    messages = {}
    read_definitions(folder, ROOT_FILE, messages, set())
    write_table(messages, OUTPUT)
    print("%s: %d message ids with seeds, %d of them above 255; SIMSTATE seed %d"
          % (os.path.basename(OUTPUT), len(messages), sum(1 for i in messages if i > 255),
             messages[164].crc_extra()))


if __name__ == "__main__":
    main()
