#!/usr/bin/python3
"""A ShadowsocksR TCP server for the codec's wire tests.

Written from the public descriptions of Shadowsocks (stream ciphers, EVP_BytesToKey
keys, the address header) and of the ShadowsocksR plugins (ssrproto.py beside it),
on Debian's python3-pycryptodome. No Debian package serves ShadowsocksR. One thread
per direction of each client; the far side is whatever address the request names.
A client that fails any check is disconnected.

    ssr_server.py PASSWORD PORT:METHOD:PROTOCOL:OBFS[:MSS] [...] [--users UID:PASSWORD,...]

Each PORT:METHOD:PROTOCOL:OBFS is one listener on 127.0.0.1 with that configuration;
MSS is the segment size an auth_chain server announces (1460 when left out).
"""
import hashlib
import socket
import struct
import sys
import threading

from Cryptodome.Cipher import AES, ARC4, ChaCha20

import ssrproto as P

# method: (key length, vector length)
METHODS = {
    "none": (16, 0),
    "rc4-md5": (16, 16),
    "aes-128-cfb": (16, 16), "aes-192-cfb": (24, 16), "aes-256-cfb": (32, 16),
    "aes-128-ctr": (16, 16), "aes-192-ctr": (24, 16), "aes-256-ctr": (32, 16),
    "chacha20-ietf": (32, 12),
}


class Identity:
    def encrypt(self, data):
        return data

    decrypt = encrypt


def stream_cipher(method, key, iv):
    if method == "none":
        return Identity()
    if method == "rc4-md5":
        return ARC4.new(hashlib.md5(key + iv).digest())
    if method.endswith("-cfb"):
        return AES.new(key, AES.MODE_CFB, iv=iv, segment_size=128)
    if method.endswith("-ctr"):
        return AES.new(key, AES.MODE_CTR, nonce=b"", initial_value=iv)
    return ChaCha20.new(key=key, nonce=iv)


def make_protocol(name, key, users, tcp_mss=1460):
    xs, rng = P.XorShift128Plus(), P.Rng()
    if name == "origin":
        return None
    if name in P.SHA1_FAMILY:
        return P.Sha1FamilyServer(name, key, xs, rng)
    if name.startswith("auth_aes128"):
        return P.AES128Server(name, key, xs, rng, users)
    if name.startswith("auth_chain"):
        return P.ChainServer(name, key, xs, rng, users, tcp_mss)
    raise SystemExit("unknown protocol " + name)


def make_obfs(name, key):
    if name == "plain":
        return None
    if name in ("http_simple", "http_post"):
        return P.HTTPServerObfs(name == "http_post")
    if name in ("tls1.2_ticket_auth", "tls1.2_ticket_fastauth"):
        return P.TLSServerObfs(key, P.XorShift128Plus(), P.Rng())
    raise SystemExit("unknown obfs " + name)


def parse_address(buf):
    """(host, port, header length) of a complete address header, else None."""
    if not buf:
        return None
    kind = buf[0] & 7
    if kind == 1:
        if len(buf) < 7:
            return None
        return socket.inet_ntoa(buf[1:5]), struct.unpack(">H", buf[5:7])[0], 7
    if kind == 4:
        if len(buf) < 19:
            return None
        return socket.inet_ntop(socket.AF_INET6, buf[1:17]), struct.unpack(">H", buf[17:19])[0], 19
    if kind == 3:
        if len(buf) < 2 or len(buf) < 4 + buf[1]:
            return None
        n = buf[1]
        return buf[2:2 + n].decode(), struct.unpack(">H", buf[2 + n:4 + n])[0], 4 + n
    raise P.ProtocolError("address type")


class Connection:
    def __init__(self, client, method, password, protocol, obfs, users, tcp_mss):
        self.client = client
        self.method = method
        key_len, self.iv_len = METHODS[method]
        self.key = P.evp_bytes_to_key(password.encode(), key_len)
        self.protocol = make_protocol(protocol, self.key, users, tcp_mss)
        self.obfs = make_obfs(obfs, self.key)
        self.decryptor = None
        self.cipher_buf = b""
        self.target = None

    def decode(self, raw):
        data = self.obfs.decode(raw) if self.obfs else raw
        if isinstance(self.obfs, P.TLSServerObfs):
            answer = self.obfs.take_answer()
            if answer:
                self.client.sendall(answer)
        if self.decryptor is None:
            self.cipher_buf += data
            if len(self.cipher_buf) < self.iv_len:
                return b""
            iv = self.cipher_buf[:self.iv_len]
            data, self.cipher_buf = self.cipher_buf[self.iv_len:], b""
            self.decryptor = stream_cipher(self.method, self.key, iv)
            if self.protocol:
                self.protocol.iv = iv
        plain = self.decryptor.decrypt(data) if data else b""
        return self.protocol.decode(plain) if self.protocol else plain

    def to_client(self):
        iv = P.Rng().bytes(self.iv_len)
        encryptor = stream_cipher(self.method, self.key, iv)
        prefix = iv
        try:
            while True:
                data = self.target.recv(65536)
                if not data:
                    break
                framed = self.protocol.encode(data) if self.protocol else data
                sealed = prefix + encryptor.encrypt(framed)
                prefix = b""
                self.client.sendall(self.obfs.encode(sealed) if self.obfs else sealed)
        except OSError:
            pass
        finally:
            try:
                self.client.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def run(self):
        pending = b""
        try:
            while True:
                raw = self.client.recv(65536)
                if not raw:
                    break
                plain = self.decode(raw)
                if self.target is None:
                    pending += plain
                    address = parse_address(pending)
                    if address is None:
                        continue
                    host, port, used = address
                    self.target = socket.create_connection((host, port))
                    threading.Thread(target=self.to_client, daemon=True).start()
                    plain, pending = pending[used:], b""
                if plain:
                    self.target.sendall(plain)
        except Exception as error:  # noqa: BLE001 - any fault drops this client only
            # The reason goes to standard error, which the tests keep for a failure.
            print("ssr_server: client dropped: %r" % error, file=sys.stderr, flush=True)
        finally:
            if self.target is not None:
                try:
                    self.target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            else:
                self.client.close()


def listen(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", port))
    except OSError as error:
        raise SystemExit("ssr_server: cannot listen on %d: %s" % (port, error))
    listener.listen(64)
    return listener


def serve(listener, method, password, protocol, obfs, users, tcp_mss):
    while True:
        client, _ = listener.accept()
        connection = Connection(client, method, password, protocol, obfs, users, tcp_mss)
        threading.Thread(target=connection.run, daemon=True).start()


def main():
    args = sys.argv[1:]
    users = {}
    if "--users" in args:
        i = args.index("--users")
        for entry in args[i + 1].split(","):
            uid, pw = entry.split(":", 1)
            users[int(uid)] = pw
        del args[i:i + 2]
    password = args[0]
    # Every listener is bound before any serves: a port that cannot be had ends the
    # whole server with the reason, not one listener silently.
    listeners = []
    for configuration in args[1:]:
        port, method, protocol, obfs, *mss = configuration.split(":")
        tcp_mss = int(mss[0]) if mss else 1460
        if method not in METHODS:
            raise SystemExit("unknown method " + method)
        make_protocol(protocol, b"\0" * 16, users)
        make_obfs(obfs, b"\0" * 16)
        listeners.append((listen(int(port)), method, protocol, obfs, tcp_mss))
    threads = []
    for listener, method, protocol, obfs, tcp_mss in listeners:
        thread = threading.Thread(target=serve, args=(listener, method, password, protocol, obfs, users, tcp_mss),
                                  daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
