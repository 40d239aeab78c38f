#!/usr/bin/python3
"""Writes the seed corpus of fuzz_ssr_answers.cpp: valid server answers for each
reader (byte 0: reader, byte 1: read size, 0 for one read), from ../peers/ssrproto.py.

    /usr/bin/python3 tests/outbound/ssr/fuzz/make_seeds.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import ssrproto as P  # noqa: E402

KEY = P.evp_bytes_to_key(b"pw", 16)
SESSION = b"\x11" * 32
OUT = os.path.join(HERE, "corpus", "answers")


def write(name, reader, step, body):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([reader, step]) + body)


def main():
    os.makedirs(OUT, exist_ok=True)
    rng, xs = P.Rng(pinned=True), P.XorShift128Plus(5, 7)
    payload = bytes(range(256)) * 3
    for index, variant in enumerate(P.SHA1_FAMILY):
        server = P.Sha1FamilyServer(variant, KEY, xs, rng)
        write("protocol-" + variant, index, 0, server.encode(payload))
        write("protocol-split-" + variant, index, 13, server.encode(payload))
    for index, variant in [(5, "auth_aes128_md5"), (6, "auth_aes128_sha1")]:
        server = P.AES128Server(variant, KEY, xs, rng)
        server.user_key = KEY
        write("protocol-" + variant, index, 0, server.encode(payload))
    write("protocol-auth_chain_a-noise", 7, 0, bytes(range(64)))
    write("protocol-auth_chain_b-noise", 8, 9, bytes(range(200)))
    http = b"HTTP/1.1 200 OK\r\nServer: nginx\r\n\r\nanswer"
    write("obfs-http_simple", 9, 0, http)
    write("obfs-http_post-split", 10, 5, http)
    hello = P.tls_server_hello(KEY, SESSION, rng, lambda: 1700000000)
    records = P.tls_records(payload * 3, xs)
    write("obfs-ticket_auth", 11, 0, hello)
    write("obfs-ticket_fastauth", 12, 0, hello + records)
    write("obfs-ticket_fastauth-split", 12, 77, hello + records)
    for index, variant in [(13, "auth_aes128_md5"), (14, "auth_aes128_sha1")]:
        server = P.AES128Server(variant, KEY, xs, rng)
        write("udp-" + variant, index, 0, server.udp_encode(payload[:100]))
    chain = P.ChainServer("auth_chain_a", KEY, xs, rng)
    write("udp-auth_chain_a", 15, 0, chain.udp_encode_with(payload[:50], KEY, rng))
    chain_b = P.ChainServer("auth_chain_b", KEY, xs, rng)
    write("udp-auth_chain_b", 16, 0, chain_b.udp_encode_with(payload[:9], KEY, rng))
    v4 = P.Sha1FamilyServer("auth_sha1_v4", KEY, xs, rng)
    write("codec-http_simple", 17, 0, http[:-6] + v4.encode(payload))
    write("codec-http_simple-split", 17, 3, http[:-6] + v4.encode(payload))
    write("codec-ticket_auth", 19, 0, hello)
    write("codec-ticket_fastauth", 20, 0, hello + records)


if __name__ == "__main__":
    main()
