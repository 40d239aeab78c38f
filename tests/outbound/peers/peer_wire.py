"""What the Python peers share: exact reads, the Shadowsocks key derivations, the
AES-GCM sealer with a little-endian nonce counter, SOCKS-style addresses read piece by
piece, UDP-over-TCP answer frames and the threaded listener on loopback."""
import hashlib
import socket
import struct
import threading


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def bytes_to_key(password, length=16):
    """The master key every Shadowsocks implementation derives from a password."""
    key, last = b"", b""
    while len(key) < length:
        last = hashlib.md5(last + password).digest()
        key += last
    return key[:length]


def ss_subkey(master, salt, length=16):
    """The AEAD session key of one direction: HKDF-SHA1 with "ss-subkey"."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    return HKDF(algorithm=hashes.SHA1(), length=length, salt=salt, info=b"ss-subkey").derive(master)


class Sealer:
    """AES-GCM whose nonce counts every seal or open, little-endian."""

    def __init__(self, key):
        # Only the peers that seal need python3-cryptography.
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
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


SOCKS = (1, 3, 4)   # address kinds of a SOCKS address: IPv4, name, IPv6
FAMILY = (0, 2, 1)  # the same in UDP-over-TCP frames


def read_address(take, kinds):
    """(host, port) read with take(n), the kinds for IPv4, name and IPv6 in `kinds`."""
    kind = take(1)[0]
    if kind == kinds[0]:
        host = socket.inet_ntoa(take(4))
    elif kind == kinds[1]:
        host = take(take(1)[0]).decode()
    elif kind == kinds[2]:
        host = socket.inet_ntop(socket.AF_INET6, take(16))
    else:
        raise ValueError("address type %d" % kind)
    return host, struct.unpack(">H", take(2))[0]


def uot_answer(data, sender):
    """A UDP-over-TCP (versions 1 and 2) frame of a datagram from an IPv4 sender."""
    return bytes([0]) + socket.inet_aton(sender[0]) + struct.pack(">HH", sender[1], len(data)) + data


def serve_forever(port, serve, *args, ready=False):
    """Accepts on 127.0.0.1:port and runs serve(client, *args) on a thread each;
    prints "ready" once listening when asked."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    if ready:
        print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,) + args, daemon=True).start()
