#!/usr/bin/python3
"""A Shadowsocks 2022 (blake3-aes-gcm) TCP server for the codec's wire tests.

Written from the public description of the 2022 edition: BLAKE3 keys through the
b3sum tool, AES-GCM from python3-cryptography. One thread per client; the far side
is whatever address the request names. A request naming sp.udp-over-tcp.arpa or
sp.v2.udp-over-tcp.arpa carries datagrams instead (UDP over TCP, versions 1 and 2:
the version 2 request, is-connect byte and SOCKS address, comes first; frames are
family (0 IPv4, 1 IPv6, 2 name), address, port, payload length, payload; answers name
their IPv4 sender). Usage:
  ss2022_server.py PORT METHOD USER_KEY_B64 [IDENTITY_KEY_B64 ...] [--time-offset N]
"""
import base64
import functools
import os
import socket
import struct
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from peer_wire import FAMILY, SOCKS, Sealer, read_address, recv_exact, serve_forever, uot_answer


# Every hash is a b3sum start; the identity checks hash the same keys on every connection,
# and under a loaded machine those starts alone took the first answer past the client's
# wait.
@functools.lru_cache(maxsize=256)
def b3(data, length=32, derive=None):
    args = ["b3sum", "--raw", "-l", str(length)]
    if derive:
        args += ["--derive-key", derive]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def serve(client, key_len, user_key, identity_keys, time_offset):
    try:
        salt = recv_exact(client, key_len)
        if identity_keys:
            # One header per identity key, outermost first: the server of that layer
            # checks it names the next key.
            for i, ik in enumerate(identity_keys):
                sub = b3(ik + salt, 32, "shadowsocks 2022 identity subkey")[:key_len]
                header = recv_exact(client, 16)
                d = Cipher(algorithms.AES(sub), modes.ECB()).decryptor()
                plain = d.update(header) + d.finalize()
                nxt = identity_keys[i + 1] if i + 1 < len(identity_keys) else user_key
                if plain != b3(nxt)[:16]:
                    return
        subkey = b3(user_key + salt, 32, "shadowsocks 2022 session subkey")[:key_len]
        reader = Sealer(subkey)
        fixed = reader.open(recv_exact(client, 11 + 16))
        kind, ts, var_len = fixed[0], struct.unpack(">Q", fixed[1:9])[0], struct.unpack(">H", fixed[9:11])[0]
        if kind != 0 or abs(ts - int(time.time())) > 30:
            return
        var = reader.open(recv_exact(client, var_len + 16))
        if var[0] != 3:
            return
        n = var[1]
        host = var[2:2 + n].decode()
        port = struct.unpack(">H", var[2 + n:4 + n])[0]
        padding = struct.unpack(">H", var[4 + n:6 + n])[0]
        initial = var[6 + n + padding:]
        if padding == 0 and not initial:
            return
        if host in ("sp.udp-over-tcp.arpa", "sp.v2.udp-over-tcp.arpa"):
            serve_datagrams(client, reader, initial, host.startswith("sp.v2"), salt, user_key, key_len,
                            time_offset)
            return
        upstream = socket.create_connection((host, port))
        if initial:
            upstream.sendall(initial)

        def upward():
            try:
                while True:
                    length = struct.unpack(">H", reader.open(recv_exact(client, 18)))[0]
                    upstream.sendall(reader.open(recv_exact(client, length + 16)))
            except Exception:
                pass
            try:
                upstream.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=upward, daemon=True).start()
        rsalt = os.urandom(key_len)
        writer = Sealer(b3(user_key + rsalt, 32, "shadowsocks 2022 session subkey")[:key_len])
        first = upstream.recv(65535)
        head = bytes([1]) + struct.pack(">Q", int(time.time()) + time_offset) + salt + struct.pack(">H", len(first))
        out = rsalt + writer.seal(head)
        if first:
            out += writer.seal(first)
        client.sendall(out)
        while first:
            data = upstream.recv(65535)
            if not data:
                break
            client.sendall(writer.seal(struct.pack(">H", len(data))) + writer.seal(data))
    except Exception:
        pass
    finally:
        client.close()


def serve_datagrams(client, reader, initial, version2, salt, user_key, key_len, time_offset):
    buffer = [initial]

    def take(n):
        while len(buffer[0]) < n:
            length = struct.unpack(">H", reader.open(recv_exact(client, 18)))[0]
            buffer[0] += reader.open(recv_exact(client, length + 16))
        out, buffer[0] = buffer[0][:n], buffer[0][n:]
        return out

    if version2:
        if take(1)[0] != 0:
            raise ValueError("connect form not served")
        read_address(take, SOCKS)
    upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    upstream.bind(("127.0.0.1", 0))
    rsalt = os.urandom(key_len)
    writer = Sealer(b3(user_key + rsalt, 32, "shadowsocks 2022 session subkey")[:key_len])
    first = [True]

    def downward():
        try:
            while True:
                data, sender = upstream.recvfrom(65535)
                frame = uot_answer(data, sender)
                if first[0]:
                    first[0] = False
                    head = (bytes([1]) + struct.pack(">Q", int(time.time()) + time_offset) + salt +
                            struct.pack(">H", len(frame)))
                    client.sendall(rsalt + writer.seal(head) + writer.seal(frame))
                else:
                    client.sendall(writer.seal(struct.pack(">H", len(frame))) + writer.seal(frame))
        except OSError:
            pass

    threading.Thread(target=downward, daemon=True).start()
    while True:
        host, port = read_address(take, FAMILY)
        payload = take(struct.unpack(">H", take(2))[0])
        upstream.sendto(payload, (host, port))


def main():
    args = sys.argv[1:]
    time_offset = 0
    if "--time-offset" in args:
        i = args.index("--time-offset")
        time_offset = int(args[i + 1])
        del args[i:i + 2]
    port, method = int(args[0]), args[1]
    key_len = 16 if method == "2022-blake3-aes-128-gcm" else 32
    user_key = base64.b64decode(args[2])
    identity_keys = [base64.b64decode(k) for k in args[3:]]
    serve_forever(port, serve, key_len, user_key, identity_keys, time_offset)


if __name__ == "__main__":
    main()
