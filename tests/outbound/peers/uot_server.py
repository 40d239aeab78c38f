#!/usr/bin/python3
"""A Shadowsocks (aes-128-gcm) server that carries datagrams over its TCP stream.

Written from public descriptions: the AEAD stream of Shadowsocks (salt, HKDF-SHA1
"ss-subkey", chunks of a sealed 2-byte length and a sealed payload, little-endian
nonce counting every seal and open) and the UDP-over-TCP forms:
  version 0: request address type 0x0B (length, name, port); frames: total length (2,
             counting itself), 0x00, a SOCKS address (1/3/4), payload
  version 1: request names sp.udp-over-tcp.arpa; frames: family (0 IPv4, 1 IPv6,
             2 name), address, port (2), payload length (2), payload
  version 2: request names sp.v2.udp-over-tcp.arpa, then is-connect (1) and a SOCKS
             address; with is-connect 0 the frames are those of version 1
Each datagram goes out on one upstream UDP socket per connection; answers come back
framed with their IPv4 sender.

Usage: uot_server.py PORT PASSWORD [--malformed]
  --malformed  after the first answer, send a frame no decoder accepts
Prints "ready" once listening.
"""
import hashlib
import os
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

KEY_LEN = 16


def bytes_to_key(password):
    key, last = b"", b""
    while len(key) < KEY_LEN:
        last = hashlib.md5(last + password).digest()
        key += last
    return key[:KEY_LEN]


def subkey(master, salt):
    return HKDF(algorithm=hashes.SHA1(), length=KEY_LEN, salt=salt, info=b"ss-subkey").derive(master)


class Sealer:
    def __init__(self, key):
        self.aead = AESGCM(key)
        self.nonce = 0

    def _next(self):
        n = self.nonce.to_bytes(12, "little")
        self.nonce += 1
        return n

    def seal(self, data):
        return self.aead.encrypt(self._next(), data, None)

    def open(self, data):
        return self.aead.decrypt(self._next(), data, None)


class Reader:
    """The client's plaintext stream, chunk by chunk."""

    def __init__(self, sock, master):
        self.sock = sock
        self.buffer = b""
        self.opener = Sealer(subkey(master, self.raw(KEY_LEN)))

    def raw(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError
            out += chunk
        return out

    def take(self, n):
        while len(self.buffer) < n:
            length = struct.unpack(">H", self.opener.open(self.raw(2 + 16)))[0]
            self.buffer += self.opener.open(self.raw(length + 16))
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out


def read_socks_address(reader, kinds):
    kind = reader.take(1)[0]
    if kind == kinds["ipv4"]:
        host = socket.inet_ntoa(reader.take(4))
    elif kind == kinds["name"]:
        host = reader.take(reader.take(1)[0]).decode()
    elif kind == kinds["ipv6"]:
        host = socket.inet_ntop(socket.AF_INET6, reader.take(16))
    else:
        raise ValueError("address type %d" % kind)
    return host, struct.unpack(">H", reader.take(2))[0]


SOCKS = {"ipv4": 1, "name": 3, "ipv6": 4}
FAMILY = {"ipv4": 0, "ipv6": 1, "name": 2}


def serve(client, master, malformed):
    try:
        reader = Reader(client, master)
        kind = reader.take(1)[0]
        if kind == 0x0B:
            version = 0
            reader.take(reader.take(1)[0])
            reader.take(2)
        elif kind == 3:
            name = reader.take(reader.take(1)[0]).decode()
            reader.take(2)
            if name == "sp.udp-over-tcp.arpa":
                version = 1
            elif name == "sp.v2.udp-over-tcp.arpa":
                version = 2
                if reader.take(1)[0] != 0:
                    raise ValueError("connect form not served")
                read_socks_address(reader, SOCKS)
            else:
                raise ValueError("not a UDP-over-TCP request")
        else:
            raise ValueError("request type %d" % kind)

        salt = os.urandom(KEY_LEN)
        writer = Sealer(subkey(master, salt))
        write_lock = threading.Lock()
        first = [True]
        upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        upstream.bind(("127.0.0.1", 0))

        def send_plain(plain):
            with write_lock:
                out = b""
                if first[0]:
                    out += salt
                    first[0] = False
                out += writer.seal(struct.pack(">H", len(plain))) + writer.seal(plain)
                client.sendall(out)

        def downward():
            answers = 0
            try:
                while True:
                    data, sender = upstream.recvfrom(65535)
                    address = socket.inet_aton(sender[0]) + struct.pack(">H", sender[1])
                    if version == 0:
                        frame = bytes([0, 1]) + address + data
                        frame = struct.pack(">H", len(frame) + 2) + frame
                    else:
                        frame = bytes([0]) + address + struct.pack(">H", len(data)) + data
                    send_plain(frame)
                    answers += 1
                    if malformed and answers == 1:
                        time.sleep(0.3)
                        # Version 0: a length below its own two bytes; version 1/2: family 7.
                        send_plain(b"\x00\x01\x00\x01" if version == 0 else b"\x07\x00\x00\x00\x00\x00\x00")
            except Exception:
                pass

        threading.Thread(target=downward, daemon=True).start()
        while True:
            if version == 0:
                length = struct.unpack(">H", reader.take(2))[0]
                body = reader.take(length - 2)
                if body[0] != 0:
                    raise ValueError("frame flag")
                kind = body[1]
                if kind == 1:
                    host, rest = socket.inet_ntoa(body[2:6]), body[6:]
                elif kind == 3:
                    n = body[2]
                    host, rest = body[3:3 + n].decode(), body[3 + n:]
                else:
                    raise ValueError("frame address")
                port, payload = struct.unpack(">H", rest[:2])[0], rest[2:]
            else:
                host, port = read_socks_address(reader, FAMILY)
                payload = reader.take(struct.unpack(">H", reader.take(2))[0])
            upstream.sendto(payload, (host, port))
    except Exception as error:
        print("closed:", error, file=sys.stderr, flush=True)
    finally:
        client.close()


def main():
    args = sys.argv[1:]
    malformed = "--malformed" in args
    if malformed:
        args.remove("--malformed")
    port, password = int(args[0]), args[1].encode()
    master = bytes_to_key(password)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, master, malformed), daemon=True).start()


if __name__ == "__main__":
    main()
