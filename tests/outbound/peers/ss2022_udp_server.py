#!/usr/bin/python3
"""A Shadowsocks 2022 (blake3-aes-gcm) UDP relay for the session tests.

Written from the public description of the 2022 edition's UDP relay: a 16-byte
separate header (session id, packet id) sealed with AES-ECB, an AES-GCM body under
the session subkey with the header's last 12 bytes as nonce; client bodies carry type
0, time, padding, address and payload, server bodies type 1, time, the client's
session id, padding, address and payload. BLAKE3 through the b3sum tool. Each client
session gets an upstream UDP socket; answers name their sender (IPv4 address type).

Usage: ss2022_udp_server.py PORT METHOD USER_KEY_B64 [IDENTITY_KEY_B64 ...]
         [--time-offset N] [--duplicate] [--switch-after N]
  --duplicate      send every answer twice (the second is a replay)
  --switch-after N start a new server session (packet ids from 0) after N answers
Prints "ready" once listening.
"""
import base64
import os
import socket
import struct
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

_subkeys = {}


def b3(data, length=32, derive=None):
    args = ["b3sum", "--raw", "-l", str(length)]
    if derive:
        args += ["--derive-key", derive]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def session_subkey(key, session_id):
    cached = _subkeys.get((key, session_id))
    if cached is None:
        cached = b3(key + session_id, 32, "shadowsocks 2022 session subkey")[:len(key)]
        _subkeys[(key, session_id)] = cached
    return cached


def ecb(key, block, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(block) + op.finalize()


def parse_address(body):
    kind = body[0]
    if kind == 1:
        return socket.inet_ntoa(body[1:5]), struct.unpack(">H", body[5:7])[0], body[7:]
    if kind == 3:
        n = body[1]
        return body[2:2 + n].decode(), struct.unpack(">H", body[2 + n:4 + n])[0], body[4 + n:]
    if kind == 4:
        return socket.inet_ntop(socket.AF_INET6, body[1:17]), struct.unpack(">H", body[17:19])[0], body[19:]
    raise ValueError("address type")


class Server:
    def __init__(self, port, user_key, identity_keys, time_offset, duplicate, switch_after):
        self.user_key = user_key
        self.identity_keys = identity_keys
        self.time_offset = time_offset
        self.duplicate = duplicate
        self.switch_after = switch_after
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sessions = {}
        self.lock = threading.Lock()
        self.server_session = os.urandom(8)
        self.packet_id = 0
        self.answers = 0

    def open_request(self, packet):
        first_key = self.identity_keys[0] if self.identity_keys else self.user_key
        header = ecb(first_key, packet[:16], False)
        rest = packet[16:]
        for i, ik in enumerate(self.identity_keys):
            # Each identity header names the next key: hash(next) xor separate header.
            plain = ecb(ik, rest[:16], False)
            rest = rest[16:]
            nxt = self.identity_keys[i + 1] if i + 1 < len(self.identity_keys) else self.user_key
            expected = bytes(a ^ b for a, b in zip(b3(nxt)[:16], header))
            if plain != expected:
                raise ValueError("identity header")
        session_id = header[:8]
        body = AESGCM(session_subkey(self.user_key, session_id)).decrypt(header[4:16], rest, None)
        if body[0] != 0:
            raise ValueError("type")
        ts = struct.unpack(">Q", body[1:9])[0]
        if abs(ts - int(time.time())) > 30:
            raise ValueError("time")
        padding = struct.unpack(">H", body[9:11])[0]
        host, port, payload = parse_address(body[11 + padding:])
        return session_id, host, port, payload

    def answer(self, client, session_id, sender, payload):
        with self.lock:
            if self.switch_after and self.answers and self.answers % self.switch_after == 0:
                self.server_session = os.urandom(8)
                self.packet_id = 0
            self.answers += 1
            header = self.server_session + struct.pack(">Q", self.packet_id)
            self.packet_id += 1
            padding = os.urandom(3)
            body = (bytes([1]) + struct.pack(">Q", int(time.time()) + self.time_offset) + session_id +
                    struct.pack(">H", len(padding)) + padding + bytes([1]) + socket.inet_aton(sender[0]) +
                    struct.pack(">H", sender[1]) + payload)
            sealed = AESGCM(session_subkey(self.user_key, self.server_session)).encrypt(header[4:16], body, None)
            # The server seals its header under the user key.
            packet = ecb(self.user_key, header, True) + sealed
        for _ in range(2 if self.duplicate else 1):
            self.sock.sendto(packet, client)

    def upstream_for(self, client, session_id):
        key = (client, session_id)
        with self.lock:
            upstream = self.sessions.get(key)
            if upstream:
                return upstream
            upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            upstream.bind(("127.0.0.1", 0))
            self.sessions[key] = upstream

        def pump():
            while True:
                data, sender = upstream.recvfrom(65535)
                self.answer(client, session_id, sender, data)

        threading.Thread(target=pump, daemon=True).start()
        return upstream

    def run(self):
        print("ready", flush=True)
        while True:
            packet, client = self.sock.recvfrom(65535)
            try:
                session_id, host, port, payload = self.open_request(packet)
            except Exception as error:  # a packet that does not open is dropped
                print("dropped:", error, file=sys.stderr, flush=True)
                continue
            self.upstream_for(client, session_id).sendto(payload, (host, port))


def main():
    args = sys.argv[1:]
    time_offset, duplicate, switch_after = 0, False, 0
    if "--time-offset" in args:
        i = args.index("--time-offset")
        time_offset = int(args[i + 1])
        del args[i:i + 2]
    if "--switch-after" in args:
        i = args.index("--switch-after")
        switch_after = int(args[i + 1])
        del args[i:i + 2]
    if "--duplicate" in args:
        args.remove("--duplicate")
        duplicate = True
    port = int(args[0])
    user_key = base64.b64decode(args[2])
    identity_keys = [base64.b64decode(k) for k in args[3:]]
    Server(port, user_key, identity_keys, time_offset, duplicate, switch_after).run()


if __name__ == "__main__":
    main()
