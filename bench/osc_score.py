"""The OSC messages and bundles of a SuperCollider non-real-time score, shared by bench/peers.py
and tests/sc/nrt_compare.py."""

import struct


def osc_string(s):
    """A string, ended by a NUL and padded to four bytes."""
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_message(address, *args):
    """A message of ints, floats (sent as float32), blobs (bytes) and strings."""
    tags, body = ",", b""
    for a in args:
        if isinstance(a, int):
            tags += "i"
            body += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            body += struct.pack(">f", a)
        elif isinstance(a, bytes):
            tags += "b"
            body += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        else:
            tags += "s"
            body += osc_string(a)
    return osc_string(address) + osc_string(tags) + body


def osc_bundle(seconds, messages):
    """A bundle at a time in seconds, as a non-real-time score holds it: size, then bundle."""
    time = int(seconds * (1 << 32))
    body = osc_string("#bundle") + struct.pack(">Q", time)
    for m in messages:
        body += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(body)) + body
