#!/usr/bin/python3
"""Writes the seed corpus of the TCP/IP stack's input fuzzer (record format in
TcpipFuzzDriver.h). Run from this folder: /usr/bin/python3 make_seeds.py
Needs Debian's python3-scapy. The stack starts every input at tick 0, so the first
connection's initial sequence number is 6510.
"""
import os
import struct

from scapy.layers.inet import IP, TCP
from scapy.packet import Raw

OUR_ISS = 6510


def seg(flags, seq, ack=0, sport=40000, dst="203.0.113.9", dport=443, payload=b"", window=65535, options=None):
    p = IP(src="198.19.0.1", dst=dst) / TCP(sport=sport, dport=dport, flags=flags, seq=seq, ack=ack,
                                            window=window, options=options or [])
    if payload:
        p = p / Raw(payload)
    return bytes(p)


def fixed(b):
    return b"\x01" + struct.pack(">H", len(b)) + b


def raw(b):
    return b"\x00" + struct.pack(">H", len(b)) + b


def ticks(n):
    return b"\x02" + bytes([n])


def app(conn, action, arg=0):
    return b"\x03" + bytes([conn, action]) + struct.pack(">H", arg)


def handshake(sport=40000, scale=True):
    opts = [("MSS", 1460), ("NOP", None), ("WScale", 7)] if scale else [("MSS", 1460)]
    return fixed(seg("S", 1000, sport=sport, options=opts)) + fixed(seg("A", 1001, OUR_ISS + 1, sport=sport))


def write(name, data):
    os.makedirs("corpus", exist_ok=True)
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(data)


write("handshake_data_fin",
      handshake() + fixed(seg("PA", 1001, OUR_ISS + 1, payload=b"GET / HTTP/1.1\r\n\r\n")) +
      app(0, 0, 3000) + app(0, 1) + fixed(seg("A", 1019, OUR_ISS + 1 + 3000)) +
      fixed(seg("FA", 1019, OUR_ISS + 1 + 3000)) + app(0, 2) + ticks(4))

write("write_dupacks",
      handshake() + app(0, 0, 20000) + app(0, 1) + fixed(seg("A", 1001, OUR_ISS + 1 + 1460)) +
      fixed(seg("A", 1001, OUR_ISS + 1 + 1460)) * 4 + ticks(30) + fixed(seg("A", 1001, OUR_ISS + 1 + 20000)))

write("tunnel_addresses_and_refusals",
      fixed(seg("S", 5, dst="198.19.0.3", dport=53)) + fixed(seg("S", 5, dst="198.19.0.1", dport=80)) +
      fixed(seg("S", 5, dport=7)) + fixed(seg("S", 5, dport=9)) + fixed(seg("R", 5)) +
      fixed(seg("A", 5, 77)) + raw(b"\x45\x00\x00\x14" + b"\x00" * 16) + raw(bytes((i * 37 + 11) % 256 for i in range(64))))

write("out_of_order_and_overlap",
      handshake() + fixed(seg("PA", 1101, OUR_ISS + 1, payload=b"B" * 100)) +
      fixed(seg("PA", 1001, OUR_ISS + 1, payload=b"A" * 150)) +
      fixed(seg("PA", 1001, OUR_ISS + 1, payload=b"A" * 5000)) + ticks(2))

write("close_first_time_wait",
      handshake() + app(0, 2) + fixed(seg("A", 1001, OUR_ISS + 2)) + fixed(seg("FA", 1001, OUR_ISS + 2)) +
      ticks(255) + ticks(255))

write("hooks_close_and_abort",
      handshake(40000) + handshake(40001, scale=False) + app(0, 5, 0x04 | 0x02) + app(1, 5, 0x08 | 0x40) +
      fixed(seg("PA", 1001, OUR_ISS + 1, payload=b"x" * 10)) +
      fixed(seg("PA", 1001, OUR_ISS + 1, sport=40001, payload=b"y" * 10)) + ticks(8))

write("refused_then_fin",
      handshake() + app(0, 5, 0x01) + fixed(seg("PA", 1001, OUR_ISS + 1, payload=b"z" * 50)) +
      fixed(seg("FA", 1051, OUR_ISS + 1)) + app(0, 5, 0x20) + ticks(3))

write("zero_window_probes",
      handshake() + app(0, 0, 10000) + app(0, 1) + fixed(seg("A", 1001, OUR_ISS + 1 + 4380, window=0)) +
      ticks(200) + fixed(seg("A", 1001, OUR_ISS + 1 + 4380, window=1000)) + ticks(10))

write("half_open_timeout", fixed(seg("S", 1000)) + fixed(seg("S", 1000)) + ticks(20))
