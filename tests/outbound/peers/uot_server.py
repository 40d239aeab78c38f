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
import os
import socket
import struct
import sys
import threading
import time

from peer_wire import FAMILY, SOCKS, Sealer, bytes_to_key, read_address, recv_exact, serve_forever, uot_answer
from peer_wire import ss_subkey as subkey

KEY_LEN = 16


class Reader:
    """The client's plaintext stream, chunk by chunk."""

    def __init__(self, sock, master):
        self.sock = sock
        self.buffer = b""
        self.opener = Sealer(subkey(master, self.raw(KEY_LEN)))

    def raw(self, n):
        return recv_exact(self.sock, n)

    def take(self, n):
        while len(self.buffer) < n:
            length = struct.unpack(">H", self.opener.open(self.raw(2 + 16)))[0]
            self.buffer += self.opener.open(self.raw(length + 16))
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out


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
                read_address(reader.take, SOCKS)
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
                    if version == 0:
                        frame = bytes([0, 1]) + socket.inet_aton(sender[0]) + struct.pack(">H", sender[1]) + data
                        frame = struct.pack(">H", len(frame) + 2) + frame
                    else:
                        frame = uot_answer(data, sender)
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
                host, port = read_address(reader.take, FAMILY)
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
    serve_forever(port, serve, master, malformed, ready=True)


if __name__ == "__main__":
    main()
