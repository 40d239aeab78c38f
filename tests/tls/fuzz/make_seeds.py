#!/usr/bin/python3
"""Writes the seed corpora of the TLS fuzz targets (TLS 1.3 messages, our client). Run from this folder:
/usr/bin/python3 make_seeds.py"""
import os
import struct
import zlib

HRR_RANDOM = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")


def vec(b, n):
    return len(b).to_bytes(n, "big") + b


def ext(t, b):
    return struct.pack(">HH", t, len(b)) + b


def server_hello(random, extensions):
    return struct.pack(">H", 0x0303) + random + vec(bytes(32), 1) + struct.pack(">HB", 0x1301, 0) + vec(extensions, 2)


def handshake(t, body):
    return bytes([t]) + len(body).to_bytes(3, "big") + body


def record(t, body):
    return bytes([t]) + struct.pack(">HH", 0x0303, len(body)) + body


sh = server_hello(bytes(range(32)), ext(43, b"\x03\x04") + ext(51, struct.pack(">H", 0x1d) + vec(bytes(32), 2)))
hrr = server_hello(HRR_RANDOM, ext(43, b"\x03\x04") + ext(51, struct.pack(">H", 0x17)) + ext(44, vec(b"cookie", 2)))
cert = vec(b"", 1) + vec(vec(b"\x30\x03\x02\x01\x01", 3) + vec(ext(5, b"\x01\x00\x00\x00"), 2), 3)
messages = {
    "server_hello": b"\x00" + sh,
    "hello_retry_request": b"\x00" + hrr,
    "encrypted_extensions": b"\x01" + vec(ext(16, vec(vec(b"h2", 1), 2)) + ext(10, vec(b"\x00\x1d", 2)), 2),
    "certificate": b"\x02" + cert,
    "compressed_certificate": b"\x03" + struct.pack(">H", 1) + len(cert).to_bytes(3, "big") + vec(zlib.compress(cert), 3),
    "certificate_request": b"\x04" + vec(b"", 1) + vec(ext(13, vec(b"\x04\x03", 2)), 2),
    "certificate_verify": b"\x05" + struct.pack(">H", 0x0403) + vec(bytes(70), 2),
    "new_session_ticket": b"\x06" + struct.pack(">II", 7200, 5) + vec(b"\x00", 1) + vec(bytes(48), 2) + vec(ext(42, b"\x00\x00\x40\x00"), 2),
    "key_update": b"\x07\x01",
    "extensions": b"\x08" + vec(ext(0, b"") + ext(0xfafa, b"\x00"), 2),
}
clients = {
    "server_hello": record(22, handshake(2, sh)) + b"\xff\xfe\xfd" + record(20, b"\x01"),
    "hello_retry_request": record(22, handshake(2, hrr)),
    "split_server_hello": record(22, handshake(2, sh))[:20] + b"\xff\xfe\xfd" + record(22, handshake(2, sh))[20:],
    "alert": record(21, b"\x02\x28"),
    "tls12_server_hello": record(22, handshake(2, struct.pack(">H", 0x0303) + bytes(32) + vec(bytes(32), 1) +
                                              struct.pack(">HB", 0xc02f, 0))),
    # A whole TLS 1.2 server flight, then change_cipher_spec and a Finished record.
    "tls12_full_flight": record(22, handshake(2, struct.pack(">H", 0x0303) + bytes(32) + vec(bytes(32), 1) +
                                              struct.pack(">HB", 0xc02f, 0) +
                                              vec(ext(23, b"") + ext(0xff01, b"\x00") + ext(11, b"\x01\x00"), 2)) +
                                    handshake(11, vec(vec(b"\x30\x03\x02\x01\x01", 3), 3)) +
                                    handshake(12, b"\x03\x00\x1d" + vec(bytes(32), 1) + struct.pack(">H", 0x0401) +
                                              vec(bytes(64), 2)) +
                                    handshake(14, b"")) + b"\xff\xfe\xfd" + record(20, b"\x01") + record(22, bytes(40)),
}
for folder, seeds in (("tls13_messages", messages), ("tls13_client", clients)):
    os.makedirs(os.path.join("corpus", folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join("corpus", folder, name), "wb") as f:
            f.write(data)
