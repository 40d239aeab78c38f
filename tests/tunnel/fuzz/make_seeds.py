#!/usr/bin/python3
"""Writes the seed corpora of the tunnel's packet and sniffing fuzzers.

Run from this folder: /usr/bin/python3 make_seeds.py
Needs Debian's python3-scapy and python3-dnspython. The ClientHello comes from
Python's own TLS client (OpenSSL), so it differs from run to run in its random parts.
"""
import os
import ssl
import struct

import dns.message
from scapy.layers.inet import IP, UDP, ICMP
from scapy.packet import Raw


def write(folder, name, data):
    os.makedirs(os.path.join("corpus", folder), exist_ok=True)
    with open(os.path.join("corpus", folder, name), "wb") as f:
        f.write(bytes(data))


def device_udp(payload, dport=53):
    return IP(src="198.19.0.1", dst="198.19.0.3") / UDP(sport=5353, dport=dport) / Raw(payload)


def legacy_quic_chlo(server_name):
    tags = [(b"PAD\0", b"\0" * 3), (b"SNI\0", server_name), (b"VER\0", b"Q043")]
    entries, values, end = b"", b"", 0
    for tag, value in tags:
        end += len(value)
        entries += tag + struct.pack("<I", end)
        values += value
    message = b"CHLO" + struct.pack("<HH", len(tags), 0) + entries + values
    return bytes([0x09]) + bytes(range(1, 9)) + b"Q043" + b"\x01" + b"\xa0" * 12 + message


def client_hello():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.set_alpn_protocols(["h2", "http/1.1"])
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="seed.example.test")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


query = dns.message.make_query("www.example.com", "A")
write("packet", "dns_a", device_udp(query.to_wire()))
write("packet", "dns_aaaa_edns", device_udp(dns.message.make_query("v6.example.org", "AAAA", use_edns=True).to_wire()))
write("packet", "quic_v1_initial", device_udp(bytes([0xC3, 0, 0, 0, 1, 8]) + bytes(range(8)) + b"\0" * 40, 443))
write("packet", "quic_legacy_chlo", device_udp(legacy_quic_chlo(b"quic.example.test"), 443))
write("packet", "stun_binding", device_udp(b"\x00\x01\x00\x00\x21\x12\xa4\x42" + bytes(range(12)), 3478))
write("packet", "icmp_echo", IP(src="198.19.0.1", dst="192.0.2.9") / ICMP(type=8, id=7, seq=3) / Raw(b"ping"))
write("packet", "udp_first_fragment", IP(src="198.19.0.1", dst="192.0.2.9", flags="MF") / UDP(sport=1, dport=2, len=400) / Raw(b"x" * 40))

write("sniff", "http_get", b"GET /index.html HTTP/1.1\r\nHost: www.example.com:8080\r\nUser-Agent: seed/1.0\r\n\r\n")
write("sniff", "client_hello", client_hello())
write("sniff", "sslv2_hello", bytes([0x80, 0x2e, 0x01, 0x00, 0x02]) + b"\0" * 40)
