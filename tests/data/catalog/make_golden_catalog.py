#!/usr/bin/env python3
"""Writes golden_catalog.bin: a typed catalog laid out field by field from the
catalog format below, sharing no code with the C++ writer and reader it checks.

Layout: a table of 36-byte slots (GUID in Windows byte order, position, size, capacity 0, two reserved 0),
slot 0 the description (its 4-byte block holds the slot count), slot 1 the information block (type GUID,
version, compatible version), then the entries' blocks in the order they were added.
"""
import struct
import uuid

def guid(text):
    return uuid.UUID(text).bytes_le

DESCRIPTION = "FFB71F72-D6DF-4948-AA09-9AF2E8FA4705"
INFORMATION = "91B6D691-7413-48EB-A5B3-41540147E310"
RECORDING = "AF89A1A6-D3F9-4D0F-85F0-A89B237D98C1"
ENTRY_A = "0E5A1A90-73B6-4C52-9B43-2B8FB3C1A001"
ENTRY_B = "0E5A1A90-73B6-4C52-9B43-2B8FB3C1A002"

blocks = [
    (DESCRIPTION, None),
    (INFORMATION, guid(RECORDING) + struct.pack("<II", 3, 3)),
    (ENTRY_A, bytes(i % 251 for i in range(188))),
    (ENTRY_B, b"0123456789"),
]
slots = len(blocks)
blocks[0] = (DESCRIPTION, struct.pack("<I", slots))
table, content = b"", b""
position = 36 * slots
for ident, data in blocks:
    table += guid(ident) + struct.pack("<IIIII", position + len(content), len(data), 0, 0, 0)
    content += data
with open("golden_catalog.bin", "wb") as f:
    f.write(table + content)
