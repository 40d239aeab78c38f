"""ShadowsocksR protocol and obfs layers, both ends, for the codec's tests.

Written from the public descriptions of the ShadowsocksR plugins (the auth_* and
auth_chain_* protocols, the http_simple, http_post and tls1.2_ticket_* obfs
layers) on Debian's python3-pycryptodome. Every layer has a client end (the vector
script builds what our client must send with it) and a server end (the test server
speaks it, and the vector script builds the answers our client must read).

Randomness is injected: `Rng` draws random byte strings and `XorShift128Plus` is
the padding generator, so a script can pin both.
"""
import base64
import hashlib
import hmac
import os
import struct
import time
import zlib

from Cryptodome.Cipher import AES, ARC4

MASK64 = (1 << 64) - 1


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------------------
# Helpers


class Rng:
    """Random byte strings; the system source unless a pattern is pinned."""

    def __init__(self, pinned=False):
        self.pinned = pinned

    def bytes(self, n):
        if not self.pinned:
            return os.urandom(n)
        # A pattern that depends only on the position inside one draw.
        return bytes((0x33 + 29 * i) & 0xFF for i in range(n))


class XorShift128Plus:
    def __init__(self, w0=None, w1=None):
        if w0 is None:
            w0, w1 = struct.unpack("<QQ", os.urandom(16))
        self.w0, self.w1 = w0, w1

    def next(self):
        x, y = self.w0, self.w1
        self.w0 = y
        x ^= (x << 23) & MASK64
        self.w1 = x ^ y ^ (x >> 17) ^ (y >> 26)
        return (self.w1 + y) & MASK64

    def init_from_bin(self, b16):
        self.w0, self.w1 = struct.unpack("<QQ", b16[:16])

    def init_from_bin_datalen(self, b16, length):
        self.init_from_bin(struct.pack("<H", length & 0xFFFF) + b16[2:16])
        for _ in range(4):
            self.next()


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def crc32_seal(body):
    """The CRC register, not inverted, after the body: the whole CRC is all ones."""
    return body + struct.pack("<I", crc32(body) ^ 0xFFFFFFFF)


def adler_seal(body):
    return body + struct.pack("<I", zlib.adler32(body) & 0xFFFFFFFF)


def adler_ok(packet):
    return len(packet) >= 4 and struct.unpack("<I", packet[-4:])[0] == zlib.adler32(packet[:-4]) & 0xFFFFFFFF


def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def hmac_sha1(key, data):
    return hmac.new(key, data, hashlib.sha1).digest()


def evp_bytes_to_key(password, size):
    out, block = b"", b""
    while len(out) < size:
        block = hashlib.md5(block + password).digest()
        out += block
    return out[:size]


def aes_block(key, block):
    return AES.new(key, AES.MODE_ECB).encrypt(block)


def aes_unblock(key, block):
    return AES.new(key, AES.MODE_ECB).decrypt(block)


def b64(data):
    return base64.b64encode(data)


def head_size(data, default):
    if len(data) < 2:
        return default
    kind = data[0] & 7
    if kind == 1:
        return 7
    if kind == 3:
        return data[1] + 4
    if kind == 4:
        return 19
    return default


def parse_uid_param(param):
    """(uid, password) of a "uid:password" parameter, else None."""
    if not param or ":" not in param:
        return None
    uid, password = param.split(":", 1)
    if len(uid) >= 16 or not password or len(password) >= 128:
        return None
    digits = ""
    for c in uid:
        if not c.isdigit():
            break
        digits += c
    return (int(digits) if digits else 0) & 0xFFFFFFFF, password


class Shared:
    """The per-server record of a client: client id and connection counter."""

    def __init__(self, client_id, connection_id):
        self.client_id, self.connection_id = client_id, connection_id

    def next(self, rng):
        self.connection_id += 1
        if self.connection_id > 0xFF000000:
            self.client_id = rng.bytes(len(self.client_id))
            self.connection_id = struct.unpack("<I", rng.bytes(4))[0] & 0xFFFFFF
        return self.client_id, self.connection_id


# ---------------------------------------------------------------------------
# verify_simple, auth_simple, auth_sha1, auth_sha1_v2, auth_sha1_v4

SHA1_FAMILY = ("verify_simple", "auth_simple", "auth_sha1", "auth_sha1_v2", "auth_sha1_v4")
UNIT = 2000


def _short_padding(xs, rng, mask):
    p = (xs.next() & mask) + 1
    return bytes([p]) + rng.bytes(p - 1)


def _area(xs, rng, n, big_endian=True):
    r = 0
    if n <= 1300:
        r = xs.next() & (0x7F if n > 400 else 0x3FF)
    area = bytearray(rng.bytes(r + 1))
    if r < 127:
        area[0] = r + 1
    else:
        area[0] = 0xFF
        area[1:3] = struct.pack(">H" if big_endian else "<H", r + 1)
    return bytes(area)


def sha1_family_data_packet(variant, data, xs, rng):
    """One data packet of either end (the two ends frame data alike)."""
    if variant in ("verify_simple", "auth_simple", "auth_sha1"):
        body = _short_padding(xs, rng, 0x0F) + data
        total = len(body) + 6
        body = struct.pack(">H", total) + body
        return crc32_seal(body) if variant != "auth_sha1" else adler_seal(body)
    if variant == "auth_sha1_v2":
        body = _area(xs, rng, len(data)) + data
        return adler_seal(struct.pack(">H", len(body) + 6) + body)
    area = _area(xs, rng, len(data))
    total = len(area) + len(data) + 8
    length = struct.pack(">H", total)
    return adler_seal(length + struct.pack("<H", crc32(length) & 0xFFFF) + area + data)


def sha1_family_data(variant, packet):
    """The data of one complete data packet; ProtocolError when malformed."""
    total = len(packet)
    if variant in ("verify_simple", "auth_simple", "auth_sha1"):
        start = packet[2] + 2
    elif variant == "auth_sha1_v2":
        m = packet[2]
        if m == 0xFF:
            m = struct.unpack(">H", packet[3:5])[0]
        start = m + 2
    else:
        m = packet[4]
        if m == 0xFF:
            m = struct.unpack(">H", packet[5:7])[0]
        start = m + 4
    if start + 4 > total:
        raise ProtocolError("padding past the packet")
    return packet[start:total - 4]


class Sha1FamilyClient:
    def __init__(self, variant, iv, key, shared, xs, rng, clock):
        self.variant, self.iv, self.key = variant, iv, key
        self.shared, self.xs, self.rng, self.clock = shared, xs, rng, clock
        self.header_sent = False
        self.stream = Sha1FamilyStream(variant)

    def auth_packet(self, data):
        cid, conn = self.shared.next(self.rng)
        t = struct.pack("<I", self.clock() & 0xFFFFFFFF)
        v = self.variant
        if v == "auth_simple":
            body = _short_padding(self.xs, self.rng, 0x0F) + t + cid[:4] + struct.pack("<I", conn) + data
            return crc32_seal(struct.pack(">H", len(body) + 6) + body)
        mac_key = self.iv + self.key
        if v == "auth_sha1":
            pad = _short_padding(self.xs, self.rng, 0x7F)
            rest = pad + t + cid[:4] + struct.pack("<I", conn) + data
            head = struct.pack("<I", crc32(self.key))
            packet = head + struct.pack(">H", 4 + 2 + len(rest) + 10) + rest
        elif v == "auth_sha1_v2":
            area = _area(self.xs, self.rng, len(data))
            rest = area + cid + struct.pack("<I", conn) + data
            head = struct.pack("<I", crc32(b"auth_sha1_v2" + self.key))
            packet = head + struct.pack(">H", 4 + 2 + len(rest) + 10) + rest
        else:
            area = _area(self.xs, self.rng, len(data))
            rest = area + t + cid[:4] + struct.pack("<I", conn) + data
            length = struct.pack(">H", 2 + 4 + len(rest) + 10)
            packet = length + struct.pack("<I", crc32(length + b"auth_sha1_v4" + self.key)) + rest
        return packet + hmac_sha1(mac_key, packet)[:10]

    def encode(self, data):
        out = b""
        if not self.header_sent and data and self.variant != "verify_simple":
            h = min(head_size(data, 30), len(data))
            out += self.auth_packet(data[:h])
            self.header_sent = True
            data = data[h:]
        while len(data) > UNIT:
            out += sha1_family_data_packet(self.variant, data[:UNIT], self.xs, self.rng)
            data = data[UNIT:]
        if data:
            out += sha1_family_data_packet(self.variant, data, self.xs, self.rng)
        return out

    def decode(self, data):
        return self.stream.feed(data)


class Sha1FamilyStream:
    """Reads data packets (either direction) as they arrive."""

    def __init__(self, variant):
        self.variant, self.buf = variant, b""

    def feed(self, data):
        self.buf += data
        out = b""
        v4 = self.variant == "auth_sha1_v4"
        while len(self.buf) > (4 if v4 else 2):
            if v4 and struct.unpack("<H", self.buf[2:4])[0] != crc32(self.buf[:2]) & 0xFFFF:
                raise ProtocolError("length check")
            total = struct.unpack(">H", self.buf[:2])[0]
            if total < 7 or total >= 8192:
                raise ProtocolError("length")
            if len(self.buf) < total:
                break
            packet, self.buf = self.buf[:total], self.buf[total:]
            if self.variant in ("verify_simple", "auth_simple"):
                if crc32(packet) != 0xFFFFFFFF:
                    raise ProtocolError("crc")
            elif not adler_ok(packet):
                raise ProtocolError("adler")
            out += sha1_family_data(self.variant, packet)
        return out


class Sha1FamilyServer:
    def __init__(self, variant, key, xs, rng, users=None):
        self.variant, self.key, self.xs, self.rng = variant, key, xs, rng
        self.iv = None  # the client's first vector, set by the caller
        self.buf = b""
        self.authed = variant == "verify_simple"
        self.stream = Sha1FamilyStream(variant)

    def decode(self, data):
        if self.authed:
            return self.stream.feed(data)
        self.buf += data
        v = self.variant
        if v == "auth_simple":
            if len(self.buf) < 2:
                return b""
            total = struct.unpack(">H", self.buf[:2])[0]
            if total < 19 or total >= 8192:
                raise ProtocolError("auth length")
            if len(self.buf) < total:
                return b""
            packet, rest = self.buf[:total], self.buf[total:]
            if crc32(packet) != 0xFFFFFFFF:
                raise ProtocolError("auth crc")
            start = packet[2] + 2 + 12
            data = packet[start:total - 4]
        else:
            if len(self.buf) < 7:
                return b""
            if v == "auth_sha1_v4":
                total = struct.unpack(">H", self.buf[:2])[0]
                if struct.pack("<I", crc32(self.buf[:2] + b"auth_sha1_v4" + self.key)) != self.buf[2:6]:
                    raise ProtocolError("auth crc")
            else:
                salt = b"" if v == "auth_sha1" else b"auth_sha1_v2"
                if struct.pack("<I", crc32(salt + self.key)) != self.buf[:4]:
                    raise ProtocolError("auth crc")
                total = struct.unpack(">H", self.buf[4:6])[0]
            if total < 30 or total >= 8192:
                raise ProtocolError("auth length")
            if len(self.buf) < total:
                return b""
            packet, rest = self.buf[:total], self.buf[total:]
            if hmac_sha1(self.iv + self.key, packet[:-10])[:10] != packet[-10:]:
                raise ProtocolError("auth hmac")
            if v == "auth_sha1":
                start = 6 + packet[6] + 12
            else:
                m = packet[6]
                if m == 0xFF:
                    m = struct.unpack(">H", packet[7:9])[0]
                start = 6 + m + 12
            data = packet[start:total - 10]
        self.authed, self.buf = True, b""
        return data + self.stream.feed(rest)

    def encode(self, data):
        out = b""
        while data:
            piece, data = data[:UNIT], data[UNIT:]
            out += sha1_family_data_packet(self.variant, piece, self.xs, self.rng)
        return out


# ---------------------------------------------------------------------------
# auth_aes128_md5, auth_aes128_sha1


class AES128Keys:
    def __init__(self, variant):
        self.sha1 = variant == "auth_aes128_sha1"
        self.salt = variant.encode()

    def mac(self, key, data):
        return hmac_sha1(key, data) if self.sha1 else hmac_md5(key, data)

    def hash(self, data):
        return hashlib.sha1(data).digest() if self.sha1 else hashlib.md5(data).digest()


def aes128_data_packet(k, user_key, number, data, xs, rng, last_length):
    n = len(data)
    r = 0
    if n <= 1300 and last_length <= 1300:
        draw = xs.next()
        r = draw & (0x7F if n > 1100 else 0xFF if n > 900 else 0x1FF if n > 400 else 0x3FF)
    key = user_key + struct.pack("<I", number)
    length = struct.pack("<H", n + r + 9)
    area = bytearray(rng.bytes(r + 1))
    if r < 127:
        area[0] = r + 1
    else:
        area[0] = 0xFF
        area[1:3] = struct.pack("<H", r + 1)
    packet = length + k.mac(key, length)[:2] + bytes(area) + data
    return packet + k.mac(key, packet)[:4]


class AES128Stream:
    """Reads data packets keyed with the user key and a packet number from 1."""

    def __init__(self, k, user_key):
        self.k, self.user_key, self.number, self.buf = k, user_key, 1, b""

    def feed(self, data):
        self.buf += data
        out = b""
        while len(self.buf) > 4:
            key = self.user_key + struct.pack("<I", self.number)
            if self.k.mac(key, self.buf[:2])[:2] != self.buf[2:4]:
                raise ProtocolError("length hmac")
            total = struct.unpack("<H", self.buf[:2])[0]
            if total < 8 or total >= 8192:
                raise ProtocolError("length")
            if len(self.buf) < total:
                break
            packet, self.buf = self.buf[:total], self.buf[total:]
            if self.k.mac(key, packet[:-4])[:4] != packet[-4:]:
                raise ProtocolError("packet hmac")
            self.number += 1
            m = packet[4]
            if m == 0xFF:
                m = struct.unpack("<H", packet[5:7])[0]
            if m + 8 > total:
                raise ProtocolError("padding past the packet")
            out += packet[4 + m:total - 4]
        return out


class AES128Client:
    def __init__(self, variant, iv, key, param, shared, xs, rng, clock):
        self.k = AES128Keys(variant)
        self.iv, self.key, self.shared, self.xs, self.rng, self.clock = iv, key, shared, xs, rng, clock
        user = parse_uid_param(param)
        if user:
            self.uid = struct.pack("<I", user[0])
            self.user_key = self.k.hash(user[1].encode())
        else:
            self.uid = rng.bytes(4)
            self.user_key = key
        self.header_sent, self.number, self.last_length = False, 1, 0
        self.stream = AES128Stream(self.k, self.user_key)

    def auth_packet(self, data):
        cid, conn = self.shared.next(self.rng)
        n = len(data)
        r = self.xs.next() & (0x1FF if n > 400 else 0x3FF)
        outer = self.iv + self.key
        first = self.rng.bytes(1)
        part1 = first + self.k.mac(outer, first)[:6]
        block = struct.pack("<I", self.clock() & 0xFFFFFFFF) + cid[:4] + struct.pack("<IHH", conn, n + r + 35, r)
        sealed = aes_block(evp_bytes_to_key(b64(self.user_key) + self.k.salt, 16), block)
        part2 = self.uid + sealed
        packet = part1 + part2 + self.k.mac(outer, part2)[:4] + self.rng.bytes(r) + data
        return packet + self.k.mac(self.user_key, packet)[:4]

    def encode(self, data):
        out = b""
        if not self.header_sent and data:
            h = min(len(data), 1200)
            out += self.auth_packet(data[:h])
            self.header_sent = True
            data = data[h:]
        while data:
            piece, data = data[:UNIT], data[UNIT:]
            out += aes128_data_packet(self.k, self.user_key, self.number, piece, self.xs, self.rng, self.last_length)
            self.number += 1
            self.last_length = len(piece)
        return out

    def decode(self, data):
        return self.stream.feed(data)

    def udp_encode(self, datagram):
        body = datagram + self.uid
        return body + self.k.mac(self.user_key, body)[:4]

    def udp_decode(self, datagram):
        if len(datagram) < 5 or self.k.mac(self.key, datagram[:-4])[:4] != datagram[-4:]:
            raise ProtocolError("udp hmac")
        return datagram[:-4]


class AES128Server:
    def __init__(self, variant, key, xs, rng, users=None):
        self.k = AES128Keys(variant)
        self.key, self.xs, self.rng = key, xs, rng
        self.users = users or {}
        self.iv = None
        self.buf, self.stream, self.user_key = b"", None, None
        self.number, self.last_length = 1, 0

    def _user_key(self, uid):
        password = self.users.get(struct.unpack("<I", uid)[0])
        return self.k.hash(password.encode()) if password is not None else self.key

    def decode(self, data):
        if self.stream:
            return self.stream.feed(data)
        self.buf += data
        if len(self.buf) < 31:
            return b""
        outer = self.iv + self.key
        if self.k.mac(outer, self.buf[:1])[:6] != self.buf[1:7]:
            raise ProtocolError("auth check")
        if self.k.mac(outer, self.buf[7:27])[:4] != self.buf[27:31]:
            raise ProtocolError("auth block hmac")
        user_key = self._user_key(self.buf[7:11])
        block = aes_unblock(evp_bytes_to_key(b64(user_key) + self.k.salt, 16), self.buf[11:27])
        _, _, _, total, r = struct.unpack("<4sIIHH", block)
        if total < 35 + r or total >= 8192:
            raise ProtocolError("auth length")
        if len(self.buf) < total:
            return b""
        packet, rest = self.buf[:total], self.buf[total:]
        if self.k.mac(user_key, packet[:-4])[:4] != packet[-4:]:
            raise ProtocolError("auth hmac")
        self.user_key = user_key
        self.stream = AES128Stream(self.k, user_key)
        self.buf = b""
        return packet[31 + r:-4] + self.stream.feed(rest)

    def encode(self, data):
        out = b""
        while data:
            piece, data = data[:UNIT], data[UNIT:]
            out += aes128_data_packet(self.k, self.user_key, self.number, piece, self.xs, self.rng, self.last_length)
            self.number += 1
            self.last_length = len(piece)
        return out

    def udp_decode(self, datagram):
        """A client datagram: (data, user key) after its checks."""
        if len(datagram) < 9:
            raise ProtocolError("udp short")
        user_key = self._user_key(datagram[-8:-4])
        if self.k.mac(user_key, datagram[:-4])[:4] != datagram[-4:]:
            raise ProtocolError("udp hmac")
        return datagram[:-8]

    def udp_encode(self, datagram):
        return datagram + self.k.mac(self.key, datagram)[:4]


# ---------------------------------------------------------------------------
# auth_chain_a, auth_chain_b

POSITION_MODULUS = 8589934609


def chain_size_lists(key):
    xs = XorShift128Plus(0, 0)
    xs.init_from_bin(key[:16].ljust(16, b"\0"))

    def draw(count):
        out = []
        for _ in range(count):
            v = xs.next() % 2340
            if v >= 2040:
                v -= 2040
            if v >= 1440:
                v -= 1440
            out.append(v)
        return sorted(out)

    list1 = draw((xs.next() & 7) + 4)
    list2 = draw((xs.next() & 0xF) + 8)
    return list1, list2


def _band(n, xs):
    if n > 1300:
        return xs.next() % 31
    if n > 900:
        return xs.next() % 127
    if n > 400:
        return xs.next() % 521
    return xs.next() % 1021


def chain_rand_len(variant, n, last_hash, xs, overhead, lists):
    if n > 1440:
        return 0
    xs.init_from_bin_datalen(last_hash, n)
    if variant == "auth_chain_a":
        return _band(n, xs)
    list1, list2 = lists
    target = n + overhead
    p = next((i for i, v in enumerate(list1) if v >= target), len(list1))
    f = p + xs.next() % len(list1)
    if f < len(list1):
        return list1[f] - target
    p2 = next((i for i, v in enumerate(list2) if v >= target), len(list2))
    f2 = p2 + xs.next() % len(list2)
    if f2 < len(list2):
        return list2[f2] - target
    if f2 < p2 + len(list2) - 1:
        return 0
    return _band(n, xs)


class ChainDirection:
    """One direction of an auth_chain stream after the authentication packet."""

    def __init__(self, variant, user_key, last_hash, rc4, overhead, lists, rng):
        self.variant, self.user_key, self.last_hash = variant, user_key, last_hash
        self.rc4, self.overhead, self.lists, self.rng = rc4, overhead, lists, rng
        self.xs = XorShift128Plus(0, 0)
        self.number, self.buf = 1, b""

    def pack(self, data):
        n = len(data)
        r = chain_rand_len(self.variant, n, self.last_hash, self.xs, self.overhead, self.lists)
        length = struct.pack("<H", n ^ struct.unpack("<H", self.last_hash[14:16])[0])
        padding = self.rng.bytes(r)
        if n > 0:
            start = 0 if r == 0 else (self.xs.next() % POSITION_MODULUS) % r
            body = length + padding[:start] + self.rc4.encrypt(data) + padding[start:]
        else:
            body = length + padding
        mac = hmac_md5(self.user_key + struct.pack("<I", self.number), body)
        self.last_hash = mac
        self.number += 1
        return body + mac[:2]

    def feed(self, data):
        """Complete packets' data, in order; the first packet's data is returned whole."""
        self.buf += data
        out = []
        while len(self.buf) > 4:
            n = struct.unpack("<H", self.buf[:2])[0] ^ struct.unpack("<H", self.last_hash[14:16])[0]
            r = chain_rand_len(self.variant, n, self.last_hash, self.xs, self.overhead, self.lists)
            if n + r >= 4096:
                raise ProtocolError("length")
            if len(self.buf) < n + r + 4:
                break
            mac = hmac_md5(self.user_key + struct.pack("<I", self.number), self.buf[:n + r + 2])
            if mac[:2] != self.buf[n + r + 2:n + r + 4]:
                raise ProtocolError("hmac")
            pos = 2 if (r == 0 or n == 0) else (self.xs.next() % POSITION_MODULUS) % r + 2
            out.append(self.rc4.decrypt(self.buf[pos:pos + n]))
            self.last_hash = mac
            self.number += 1
            self.buf = self.buf[n + r + 4:]
        return out


def _chain_user(param, key, rng):
    user = parse_uid_param(param)
    if user:
        return struct.pack("<I", user[0]), user[1].encode()
    return rng.bytes(4), key


class ChainClient:
    def __init__(self, variant, iv, key, param, shared, overhead, xs, rng, clock, tcp_mss=1452):
        self.variant, self.iv, self.key = variant, iv, key
        self.shared, self.overhead, self.rng, self.clock = shared, overhead, rng, clock
        self.uid, self.user_key = _chain_user(param, key, rng)
        self.lists = chain_size_lists(key) if variant == "auth_chain_b" else None
        self.tcp_mss = tcp_mss
        self.send = self.recv = None
        self.got_mss = False

    def auth_packet(self, data):
        cid, conn = self.shared.next(self.rng)
        first = self.rng.bytes(4)
        client_hash = hmac_md5(self.iv + self.key, first)
        uid = bytes(a ^ b for a, b in zip(self.uid, client_hash[8:12]))
        block = struct.pack("<I", self.clock() & 0xFFFFFFFF) + cid[:4] + struct.pack("<IHH", conn, self.overhead, 0)
        sealed = aes_block(evp_bytes_to_key(b64(self.user_key) + self.variant.encode(), 16), block)
        server_hash = hmac_md5(self.user_key, uid + sealed)
        rc4_key = hashlib.md5(b64(self.user_key) + b64(client_hash)).digest()
        self.send = ChainDirection(self.variant, self.user_key, client_hash, ARC4.new(rc4_key), self.overhead,
                                   self.lists, self.rng)
        self.recv = ChainDirection(self.variant, self.user_key, server_hash, ARC4.new(rc4_key), self.overhead,
                                   self.lists, self.rng)
        return first + client_hash[:8] + uid + sealed + server_hash[:4] + self.send.pack(data)

    def encode(self, data):
        out = b""
        if self.send is None and data:
            h = min(len(data), 1200)
            out += self.auth_packet(data[:h])
            data = data[h:]
        unit = self.tcp_mss - self.overhead
        while len(data) > unit:
            out += self.send.pack(data[:unit])
            data = data[unit:]
        if data:
            out += self.send.pack(data)
        return out

    def decode(self, data):
        out = b""
        for piece in self.recv.feed(data):
            if not self.got_mss:
                if len(piece) < 2:
                    raise ProtocolError("no mss")
                self.tcp_mss = struct.unpack("<H", piece[:2])[0]
                piece, self.got_mss = piece[2:], True
            out += piece
        return out

    def _udp_cipher(self, h):
        return ARC4.new(hashlib.md5(b64(self.user_key) + b64(h)).digest())

    def udp_encode(self, datagram):
        a = self.rng.bytes(3)
        h = hmac_md5(self.key, a)
        xs = XorShift128Plus(0, 0)
        xs.init_from_bin(h)
        r = xs.next() % 127
        body = self._udp_cipher(h).encrypt(datagram) + self.rng.bytes(r) + a
        body += bytes(x ^ y for x, y in zip(self.uid, h[:4]))
        return body + hmac_md5(self.user_key, body)[:1]

    def udp_decode(self, datagram):
        if len(datagram) < 9 or hmac_md5(self.user_key, datagram[:-1])[:1] != datagram[-1:]:
            raise ProtocolError("udp check")
        h = hmac_md5(self.key, datagram[-8:-1])
        xs = XorShift128Plus(0, 0)
        xs.init_from_bin(h)
        r = xs.next() % 127
        if len(datagram) < r + 9:
            raise ProtocolError("udp short")
        return self._udp_cipher(h).decrypt(datagram[:len(datagram) - r - 8])


class ChainServer:
    def __init__(self, variant, key, xs, rng, users=None, tcp_mss=1460):
        self.variant, self.key, self.rng = variant, key, rng
        self.users = users or {}
        self.iv = None
        self.buf = b""
        self.send = self.recv = None
        self.lists = chain_size_lists(key) if variant == "auth_chain_b" else None
        self.tcp_mss = tcp_mss
        self.sent_mss = False

    def decode(self, data):
        if self.recv:
            return b"".join(self.recv.feed(data))
        self.buf += data
        if len(self.buf) < 36:
            return b""
        client_hash = hmac_md5(self.iv + self.key, self.buf[:4])
        if client_hash[:8] != self.buf[4:12]:
            raise ProtocolError("auth check")
        uid = struct.unpack("<I", bytes(a ^ b for a, b in zip(self.buf[12:16], client_hash[8:12])))[0]
        password = self.users.get(uid)
        user_key = password.encode() if password is not None else self.key
        server_hash = hmac_md5(user_key, self.buf[12:32])
        if server_hash[:4] != self.buf[32:36]:
            raise ProtocolError("auth hmac")
        block = aes_unblock(evp_bytes_to_key(b64(user_key) + self.variant.encode(), 16), self.buf[16:32])
        overhead = struct.unpack("<H", block[12:14])[0]
        rc4_key = hashlib.md5(b64(user_key) + b64(client_hash)).digest()
        self.recv = ChainDirection(self.variant, user_key, client_hash, ARC4.new(rc4_key), overhead, self.lists,
                                   self.rng)
        self.send = ChainDirection(self.variant, user_key, server_hash, ARC4.new(rc4_key), overhead, self.lists,
                                   self.rng)
        rest, self.buf = self.buf[36:], b""
        return b"".join(self.recv.feed(rest))

    def encode(self, data):
        out = b""
        if not self.sent_mss:
            data = struct.pack("<H", self.tcp_mss) + data
            self.sent_mss = True
        while data:
            piece, data = data[:UNIT], data[UNIT:]
            out += self.send.pack(piece)
        return out

    def udp_decode_with(self, datagram, user_key):
        h = hmac_md5(self.key, datagram[-8:-5])
        xs = XorShift128Plus(0, 0)
        xs.init_from_bin(h)
        r = xs.next() % 127
        if len(datagram) < r + 9 or hmac_md5(user_key, datagram[:-1])[:1] != datagram[-1:]:
            raise ProtocolError("udp check")
        cipher = ARC4.new(hashlib.md5(b64(user_key) + b64(h)).digest())
        return cipher.decrypt(datagram[:len(datagram) - r - 8])

    def udp_encode_with(self, datagram, user_key, rng):
        auth = rng.bytes(7)
        h = hmac_md5(self.key, auth)
        xs = XorShift128Plus(0, 0)
        xs.init_from_bin(h)
        r = xs.next() % 127
        cipher = ARC4.new(hashlib.md5(b64(user_key) + b64(h)).digest())
        body = cipher.encrypt(datagram) + rng.bytes(r) + auth
        return body + hmac_md5(user_key, body)[:1]


# ---------------------------------------------------------------------------
# http_simple, http_post

USER_AGENTS = [
    "Mozilla/5.0 (Windows NT 6.3; WOW64; rv:40.0) Gecko/20100101 Firefox/40.0",
    "Mozilla/5.0 (Windows NT 6.3; WOW64; rv:40.0) Gecko/20100101 Firefox/44.0",
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2228.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/535.11 (KHTML, like Gecko) Ubuntu/11.10 "
    "Chromium/27.0.1453.93 Chrome/27.0.1453.93 Safari/537.36",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:35.0) Gecko/20100101 Firefox/35.0",
    "Mozilla/5.0 (compatible; WOW64; MSIE 10.0; Windows NT 6.2)",
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.20.25 (KHTML, like Gecko) "
    "Version/5.0.4 Safari/533.20.27",
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.3; Trident/7.0; .NET4.0E; .NET4.0C)",
    "Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko",
    "Mozilla/5.0 (Linux; Android 4.4; Nexus 5 Build/BuildID) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Version/4.0 Chrome/30.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (iPad; CPU OS 5_0 like Mac OS X) AppleWebKit/534.46 (KHTML, like Gecko) Version/5.1 "
    "Mobile/9A334 Safari/7534.48.3",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 5_0 like Mac OS X) AppleWebKit/534.46 (KHTML, like Gecko) "
    "Version/5.1 Mobile/9A334 Safari/7534.48.3",
]


def expand_header_block(block):
    out, i = "", 0
    while i < len(block):
        c = block[i]
        if c == "\\":
            if i + 1 == len(block):
                break
            nxt = block[i + 1]
            if nxt == "n":
                out += "\r\n"
                i += 1
            elif nxt == "\\":
                out += "\\"
                i += 1
            else:
                out += c
        elif c == "\n":
            out += "\r\n"
        else:
            out += c
        i += 1
    return out


BOUNDARY_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def http_boundary(rng):
    return "".join(BOUNDARY_ALPHABET[b % len(BOUNDARY_ALPHABET)] for b in rng.bytes(32))


def http_request(post, data, head_length, host, port, param, xs, user_agent_index, boundary=None):
    """The first write of http_simple/http_post: (request bytes, bytes of data used)."""
    size = head_length + (xs.next() & 0x3F)
    size = min(size, len(data))
    path = "".join("%%%02x" % b for b in data[:size])
    text = (param if param else host)[:1024]
    headers = ""
    if "#" in text:
        text, block = text.split("#", 1)
        headers = expand_header_block(block)
    xs.next()
    host_value = text if port == 80 else "%s:%d" % (text, port)
    method = "POST" if post else "GET"
    request = "%s /%s HTTP/1.1\r\nHost: %s\r\n" % (method, path, host_value)
    if headers:
        request += headers + "\r\n\r\n"
    else:
        request += "User-Agent: %s\r\n" % USER_AGENTS[user_agent_index]
        request += ("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                    "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n")
        if post:
            request += "Content-Type: multipart/form-data; boundary=%s\r\n" % boundary
        request += "DNT: 1\r\nConnection: keep-alive\r\n\r\n"
    return request.encode() + data[size:]


class HTTPServerObfs:
    """Takes the request head off the first bytes, puts a response head on the first answer."""

    def __init__(self, post):
        self.method = b"POST" if post else b"GET"
        self.buf, self.head_done, self.answered = b"", False, False
        self.host = None

    def decode(self, data):
        if self.head_done:
            return data
        self.buf += data
        end = self.buf.find(b"\r\n\r\n")
        if end < 0:
            if len(self.buf) > 65536:
                raise ProtocolError("no request head")
            return b""
        head, body = self.buf[:end].decode("latin-1"), self.buf[end + 4:]
        lines = head.split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or parts[0].encode() != self.method or not parts[1].startswith("/"):
            raise ProtocolError("bad request line")
        for line in lines[1:]:
            if line.lower().startswith("host:"):
                self.host = line[5:].strip()
        path = parts[1][1:]
        encoded = b""
        i = 0
        while i < len(path):
            if path[i] != "%" or i + 3 > len(path):
                raise ProtocolError("bad path")
            encoded += bytes([int(path[i + 1:i + 3], 16)])
            i += 3
        self.head_done, self.buf = True, b""
        return encoded + body

    def encode(self, data):
        if self.answered:
            return data
        self.answered = True
        head = ("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Encoding: gzip\r\n"
                "Content-Type: text/html\r\nDate: %s\r\nServer: nginx\r\nVary: Accept-Encoding\r\n\r\n"
                % time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()))
        return head.encode() + data


# ---------------------------------------------------------------------------
# tls1.2_ticket_auth, tls1.2_ticket_fastauth


def tls_records(data, xs):
    out = b""
    if len(data) >= 1024:
        while len(data) > 2048:
            size = min(len(data), (xs.next() & 0xFFF) + 100)
            out += b"\x17\x03\x03" + struct.pack(">H", size) + data[:size]
            data = data[size:]
    if data:
        out += b"\x17\x03\x03" + struct.pack(">H", len(data)) + data
    return out


FIXED_EXTENSIONS = bytes.fromhex(
    "000d0016001406010603050105030401040303010303020102030005000501000000000012000075500000"
    "000b00020100000a0006000400170018")


def tls_client_hello(key, session_id, name, xs, rng, clock):
    name = name[:255]
    if name and name[-1:].isdigit():
        name = ""
    nb = name.encode()
    ticket_len = (xs.next() % 164) * 2 + 64
    ext = b"\xff\x01\x00\x01\x00"
    ext += b"\x00\x00" + struct.pack(">HHBH", len(nb) + 5, len(nb) + 3, 0, len(nb)) + nb
    ext += b"\x00\x17\x00\x00"
    ext += b"\x00\x23" + struct.pack(">H", ticket_len) + rng.bytes(ticket_len)
    ext += FIXED_EXTENSIONS
    random = struct.pack(">I", clock() & 0xFFFFFFFF) + rng.bytes(18)
    random += hmac_sha1(key + session_id, random)[:10]
    suites = bytes.fromhex("c02bc02fcca9cca8cc14cc13c00ac014c009c013009c0035002f000a")
    body = b"\x03\x03" + random + b"\x20" + session_id + b"\x00\x1c" + suites + b"\x01\x00"
    body += struct.pack(">H", len(ext)) + ext
    handshake = b"\x01" + struct.pack(">I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack(">H", len(handshake)) + handshake


def tls_finished(key, session_id, rng):
    flight = b"\x14\x03\x03\x00\x01\x01\x16\x03\x03\x00\x20" + rng.bytes(22)
    return flight + hmac_sha1(key + session_id, flight)[:10]


def tls_server_hello(key, session_id, rng, clock):
    random = struct.pack(">I", clock() & 0xFFFFFFFF) + rng.bytes(18)
    random += hmac_sha1(key + session_id, random)[:10]
    body = b"\x03\x03" + random + b"\x20" + session_id + b"\xc0\x2f\x00" + b"\x00\x09\xff\x01\x00\x01\x00\x00\x17\x00\x00"
    handshake = b"\x02" + struct.pack(">I", len(body))[1:] + body
    hello = b"\x16\x03\x03" + struct.pack(">H", len(handshake)) + handshake
    flight = hello + b"\x14\x03\x03\x00\x01\x01\x16\x03\x03\x00\x20" + rng.bytes(22)
    return flight + hmac_sha1(key + session_id, flight)[:10]


class TLSServerObfs:
    """Checks the client hello, answers with hello, the change-cipher record and Finished,
    then carries the stream in application-data records."""

    def __init__(self, key, xs, rng):
        self.key, self.xs, self.rng = key, xs, rng
        self.buf, self.state, self.session_id = b"", 0, None
        self.pending_answer = None

    def decode(self, data):
        self.buf += data
        out = b""
        if self.state == 0:
            if len(self.buf) < 5:
                return b""
            if self.buf[0] != 0x16:
                raise ProtocolError("no client hello")
            total = 5 + struct.unpack(">H", self.buf[3:5])[0]
            if len(self.buf) < total:
                return b""
            hello, self.buf = self.buf[:total], self.buf[total:]
            if len(hello) < 76 or hello[43] != 0x20:
                raise ProtocolError("short hello")
            random, self.session_id = hello[11:43], hello[44:76]
            if hmac_sha1(self.key + self.session_id, random[:22])[:10] != random[22:]:
                raise ProtocolError("hello hmac")
            self.pending_answer = tls_server_hello(self.key, self.session_id, self.rng, lambda: int(time.time()))
            self.state = 1
        while len(self.buf) >= 5:
            kind = self.buf[0]
            length = struct.unpack(">H", self.buf[3:5])[0]
            if len(self.buf) < 5 + length:
                break
            record, self.buf = self.buf[5:5 + length], self.buf[5 + length:]
            if kind == 0x17:
                out += record
            elif kind == 0x16 and self.state == 1:
                if len(record) != 32 or hmac_sha1(self.key + self.session_id,
                                                  b"\x14\x03\x03\x00\x01\x01\x16\x03\x03\x00\x20" +
                                                  record[:22])[:10] != record[22:]:
                    raise ProtocolError("finished hmac")
                self.state = 2
            elif kind != 0x14:
                raise ProtocolError("unexpected record")
        return out

    def take_answer(self):
        """The server's handshake flight, once, after the client hello."""
        answer, self.pending_answer = self.pending_answer, None
        return answer or b""

    def encode(self, data):
        return tls_records(data, self.xs)
