#!/usr/bin/python3
"""A ShadowsocksR UDP relay (auth_aes128_md5 or auth_aes128_sha1 over aes-256-cfb).

Written from the public descriptions: a Shadowsocks stream-cipher packet (a fresh
16-byte vector, then AES-256-CFB of the rest under the EVP_BytesToKey key of the
password) whose plaintext is the protocol's datagram framing, inside it a SOCKS
address and the payload. The protocol ends come from ../ssr/peers/ssrproto.py.
Answers name their IPv4 sender. Prints "ready" once listening.

Usage: ssr_udp_server.py PORT PASSWORD PROTOCOL
"""
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ssr", "peers"))
import ssrproto as P  # noqa: E402
from Cryptodome.Cipher import AES  # noqa: E402


def cfb(key, iv):
    return AES.new(key, AES.MODE_CFB, iv=iv, segment_size=128)


def parse_address(body):
    kind = body[0]
    if kind == 1:
        return socket.inet_ntoa(body[1:5]), struct.unpack(">H", body[5:7])[0], body[7:]
    if kind == 3:
        n = body[1]
        return body[2:2 + n].decode(), struct.unpack(">H", body[2 + n:4 + n])[0], body[4 + n:]
    raise ValueError("address type")


def main():
    port, password, protocol = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]
    key = P.evp_bytes_to_key(password, 32)
    server = P.AES128Server(protocol, key, P.XorShift128Plus(), P.Rng())
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    upstreams = {}
    lock = threading.Lock()

    def pump(client, upstream):
        while True:
            data, sender = upstream.recvfrom(65535)
            plain = bytes([1]) + socket.inet_aton(sender[0]) + struct.pack(">H", sender[1]) + data
            iv = os.urandom(16)
            with lock:
                framed = server.udp_encode(plain)
            sock.sendto(iv + cfb(key, iv).encrypt(framed), client)

    print("ready", flush=True)
    while True:
        packet, client = sock.recvfrom(65535)
        try:
            framed = cfb(key, packet[:16]).decrypt(packet[16:])
            with lock:
                plain = server.udp_decode(framed)
            host, target, payload = parse_address(plain)
        except Exception as error:  # a packet that does not open is dropped
            print("dropped:", error, file=sys.stderr, flush=True)
            continue
        upstream = upstreams.get(client)
        if upstream is None:
            upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            upstream.bind(("127.0.0.1", 0))
            upstreams[client] = upstream
            threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
        upstream.sendto(payload, (host, target))


if __name__ == "__main__":
    main()
