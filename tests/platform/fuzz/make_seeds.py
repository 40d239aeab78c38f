#!/usr/bin/python3
"""Writes the seeds of the property-list fuzzer: archives as the application sends them,
plain lists in both forms, and the hostile shapes that once took the engine down."""
import os
import plistlib
import struct
import sys
from datetime import datetime

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "property_lists")


def archive(top):
    return plistlib.dumps({"$archiver": "PLMKeyedArchiver", "$version": 1, "$top": top}, fmt=plistlib.FMT_BINARY)


def message(kind, body=None):
    top = {"$class": "PLMGroupSuiteMessage", "type": kind}
    if body is not None:
        top["message"] = body
    return archive(top)


def nested(depth):
    """Arrays `depth` deep, written by hand (plistlib recurses)."""
    objects = [b"\xa1" + struct.pack(">I", i + 1) for i in range(depth - 1)] + [b"\xa0"]
    body = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(body))
        body += o
    table = len(body)
    body += b"".join(struct.pack(">I", o) for o in offsets)
    return body + b"\0" * 6 + bytes([4, 4]) + struct.pack(">QQQ", len(objects), 0, table)


seeds = {
    "message_status": message(4),
    "message_mode": message(10, {"kPLMOutboundMode": 2}),
    "message_policies": message(0, {"Proxy": "SS", "Auto": "direct", "\u00e9t\u00e9": "x"}),
    "message_hostnames": message(20, {"hostnames": ["a.example", "*.b.example"], "on": True}),
    "archive_values": archive({"list": [1, -5, 2.25, "two", b"\0\1\2", True],
                               "when": datetime(2024, 5, 1, 12, 0, 0),
                               "escaped": {"$class": "$dictionary", "$entries": {"$class": "x"}},
                               "none": {"$class": "$null"}}),
    "xml_values": plistlib.dumps({"a": [1, "b", {"c": 2.5}], "d": b"data", "e": False}),
    "utf16_nul": bytes.fromhex(
        "62706c6973743030620061000008000000000000010100000000000000010000000000000000000000000000000d"),
    "nested_70": nested(70),
    "nested_60": nested(60),
}

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
