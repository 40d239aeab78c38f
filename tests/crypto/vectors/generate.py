#!/usr/bin/python3
"""Known-answer vectors for the cipher toolbox, from an independent implementation.

Everything here is written from the public descriptions of the wire formats
(Shadowsocks stream/AEAD/2022, VMess, VLESS vision, simple-obfs TLS, RFC 6455,
the UDP-over-TCP frames) on top of Debian's python3-pycryptodome (Cryptodome),
python3-cryptography and the b3sum tool. Nothing is random: all inputs come from
SHAKE-256 of a label, so running the script again rewrites the same files.

    /usr/bin/python3 tests/crypto/vectors/generate.py    # rewrites *.json beside it
"""
import hashlib
import hmac
import json
import os
import struct
import subprocess
import zlib

from Cryptodome.Cipher import AES, ARC2, ARC4, CAST, DES, Blowfish, ChaCha20, ChaCha20_Poly1305, Salsa20
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

HERE = os.path.dirname(os.path.abspath(__file__))


def det(label, n):
    """n deterministic bytes named by `label`."""
    return hashlib.shake_256(label.encode()).digest(n)


def pattern(n):
    """The plaintext pattern the C++ tests rebuild for large cases."""
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def hx(b):
    return b.hex()


def sha(b):
    return hashlib.sha256(b).hexdigest()


def b3sum(data, length=32, derive=None):
    args = ["b3sum", "--no-names", "--length", str(length)]
    if derive is not None:
        args += ["--derive-key", derive]
    out = subprocess.run(args, input=data, capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().split()[0])


def write(name, obj):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(obj, f, indent=1, sort_keys=True)
        f.write("\n")


# ---------------------------------------------------------------------------
# Method table: code -> (names, key, vector, salt, tag)
METHODS = {
    0: ("unsupported", 16, 0, 0, 0), 1: ("none", 16, 0, 0, 0),
    4: ("rc4-md5", 16, 16, 0, 0), 5: ("rc4-md5-6", 16, 6, 0, 0),
    6: ("aes-128-cfb", 16, 16, 0, 0), 7: ("aes-192-cfb", 24, 16, 0, 0), 8: ("aes-256-cfb", 32, 16, 0, 0),
    9: ("aes-128-ctr", 16, 16, 0, 0), 10: ("aes-192-ctr", 24, 16, 0, 0), 11: ("aes-256-ctr", 32, 16, 0, 0),
    12: ("bf-cfb", 16, 8, 0, 0), 16: ("cast5-cfb", 16, 8, 0, 0), 17: ("des-cfb", 8, 8, 0, 0),
    19: ("rc2-cfb", 16, 8, 0, 0), 21: ("salsa20", 32, 8, 0, 0), 22: ("chacha20", 32, 8, 0, 0),
    23: ("chacha20-ietf", 32, 12, 0, 0),
    24: ("aes-128-gcm", 16, 12, 16, 16), 25: ("aes-192-gcm", 24, 12, 24, 16), 26: ("aes-256-gcm", 32, 12, 32, 16),
    27: ("chacha20-ietf-poly1305", 32, 12, 32, 16), 28: ("xchacha20-ietf-poly1305", 32, 24, 32, 16),
    29: ("2022-blake3-aes-128-gcm", 16, 12, 16, 16), 30: ("2022-blake3-aes-256-gcm", 32, 12, 32, 16),
}
STREAM = [c for c in METHODS if 4 <= c <= 23]
AEAD = [24, 25, 26, 27, 28]
SS2022 = [29, 30]


def evp_bytes_to_key(password, length):
    out, d = b"", b""
    while len(out) < length:
        d = hashlib.md5(d + password).digest()
        out += d
    return out[:length]


def stream_cipher(code, key, iv):
    """A fresh keystream object for one stream method (encrypt == decrypt for all)."""
    if code in (4, 5):
        return ARC4.new(hashlib.md5(key + iv).digest())
    if code in (6, 7, 8):
        return AES.new(key, AES.MODE_CFB, iv=iv, segment_size=128)
    if code in (9, 10, 11):
        return AES.new(key, AES.MODE_CTR, nonce=b"", initial_value=iv)
    if code == 12:
        return Blowfish.new(key, Blowfish.MODE_CFB, iv=iv, segment_size=64)
    if code == 16:
        return CAST.new(key, CAST.MODE_CFB, iv=iv, segment_size=64)
    if code == 17:
        return DES.new(key, DES.MODE_CFB, iv=iv, segment_size=64)
    if code == 19:
        return ARC2.new(key, ARC2.MODE_CFB, iv=iv, segment_size=64, effective_keylen=128)
    if code == 21:
        return Salsa20.new(key=key, nonce=iv)
    if code in (22, 23):
        return ChaCha20.new(key=key, nonce=iv)
    raise ValueError(code)


def aead_seal(code, key, nonce, plain, ad=None):
    if code in (24, 25, 26, 29, 30):
        return AESGCM(key).encrypt(nonce, plain, ad)
    if code == 27:
        return ChaCha20Poly1305(key).encrypt(nonce, plain, ad)
    if code == 28:
        c = ChaCha20_Poly1305.new(key=key, nonce=nonce)
        if ad:
            c.update(ad)
        ct, tag = c.encrypt_and_digest(plain)
        return ct + tag
    raise ValueError(code)


def le_increment(nonce):
    n = int.from_bytes(nonce, "little") + 1
    return (n % (1 << (8 * len(nonce)))).to_bytes(len(nonce), "little")


def aead_chunks(code, key, nonce, data, max_chunk):
    """Shadowsocks AEAD stream: [sealed 2-byte length][sealed payload] per chunk."""
    out = b""
    for off in range(0, len(data), max_chunk):
        chunk = data[off:off + max_chunk]
        out += aead_seal(code, key, nonce, struct.pack(">H", len(chunk)))
        nonce = le_increment(nonce)
        out += aead_seal(code, key, nonce, chunk)
        nonce = le_increment(nonce)
    return out, nonce


def subkey(key, salt):
    return HKDF(algorithm=hashes.SHA1(), length=len(key), salt=salt, info=b"ss-subkey").derive(key)


# ---------------------------------------------------------------------------
def gen_methods():
    lengths = []
    for code in range(0, 32):
        m = METHODS.get(code)
        if m is None:
            entry = {"code": code, "key": 16 if code < 31 else 0, "vector": 0, "salt": 0, "tag": 0, "known": False}
            if code in (2, 3, 13, 14, 15, 18, 20):
                entry["key"] = 0  # unassigned codes answer no lengths at all
        else:
            entry = {"code": code, "key": m[1], "vector": m[2], "salt": m[3], "tag": m[4], "known": code != 0}
        lengths.append(entry)

    password = "pellumo vector password"
    keys = []
    for code, m in sorted(METHODS.items()):
        if code in SS2022:
            continue
        for pw in (password, ""):
            keys.append({"code": code, "password": pw, "key": hx(evp_bytes_to_key(pw.encode(), m[1]))})
    import base64
    for code in SS2022:
        user = det("2022 user key %d" % code, METHODS[code][1])
        ident = det("2022 identity key %d" % code, METHODS[code][1])
        pw = base64.b64encode(ident).decode() + ":" + base64.b64encode(user).decode()
        keys.append({"code": code, "password": pw, "key": hx(user)})
        wrong = base64.b64encode(det("short", 16 if code == 30 else 32)).decode()
        keys.append({"code": code, "password": wrong, "key": None})
        keys.append({"code": code, "password": "not base64 !", "key": None})

    once = []
    for code, m in sorted(METHODS.items()):
        if code == 0:
            continue
        key = det("once key %d" % code, m[1])
        iv = det("once iv %d" % code, m[2]) if code not in AEAD else det("ignored iv", 12)
        plain = det("once plain %d" % code, 100)
        if code == 1:
            ct = plain
        elif code in STREAM:
            ct = stream_cipher(code, key, iv).encrypt(plain)
        elif code in AEAD:
            ct = aead_seal(code, key, bytes(m[2]), plain)
        else:
            ct = aead_seal(code, key, iv, plain)
        once.append({"code": code, "key": hx(key), "vector": hx(iv), "plain": hx(plain), "cipher": hx(ct)})

    # Stream directions: pieces of one long keystream, cut at odd places.
    streams = []
    for code in [1] + STREAM:
        m = METHODS[code]
        key = det("stream key %d" % code, m[1])
        iv = det("stream iv %d" % code, m[2])
        plain = det("stream plain %d" % code, 300)
        ct = plain if code == 1 else stream_cipher(code, key, iv).encrypt(plain)
        streams.append({"code": code, "key": hx(key), "vector": hx(iv), "plain": hx(plain), "cipher": hx(ct),
                        "cuts": [10, 70, 1, 63, 64, 92]})

    # AEAD and 2022 chunk streams, including the 16383/16384 split.
    chunks = []
    for code in AEAD + SS2022:
        m = METHODS[code]
        max_chunk = 0xFFFF if code in SS2022 else 0x3FFF
        for size in (0, 1, 100, 16383, 16384, 40000):
            key = det("chunk key %d" % code, m[1])
            data = pattern(size)
            ct, nonce = aead_chunks(code, key, bytes(m[2]), data, max_chunk)
            entry = {"code": code, "key": hx(key), "size": size, "cipher_length": len(ct),
                     "cipher_sha256": sha(ct), "nonce_after": hx(nonce)}
            if size <= 100:
                entry["cipher"] = hx(ct)
            chunks.append(entry)
    write("methods.json", {"lengths": lengths, "keys": keys, "once": once, "streams": streams, "chunks": chunks})


def gen_kdf():
    subkeys = []
    for n in (16, 24, 32):
        key = det("hkdf key %d" % n, n)
        salt = det("hkdf salt %d" % n, n)
        prk = hmac.new(salt, key, hashlib.sha1).digest()
        subkeys.append({"key": hx(key), "salt": hx(salt), "prk": hx(prk), "subkey": hx(subkey(key, salt))})
    blake = []
    for n in (16, 32):
        key = det("blake key %d" % n, n)
        salt = det("blake salt %d" % n, n)
        blake.append({
            "key": hx(key), "salt": hx(salt),
            "session": hx(b3sum(key + salt, 32, "shadowsocks 2022 session subkey")),
            "identity": hx(b3sum(key + salt, 32, "shadowsocks 2022 identity subkey")),
            "custom": hx(b3sum(key + salt, 32, "pellumo vector context")),
        })
    hashes_ = []
    for data in (b"", b"abc", det("blake data", 1500)):
        hashes_.append({"data": hx(data), "hash": hx(b3sum(data)), "xof100": hx(b3sum(data, 100)),
                        "xof8": hx(b3sum(data, 8))})
    digests = []
    for text in ("", "pellumo", "a longer text with spaces and UTF-8: \u00e9\u00e8"):
        b = text.encode()
        digests.append({"text": text, "md5": hashlib.md5(b).hexdigest(), "sha1": hashlib.sha1(b).hexdigest(),
                        "sha224": hashlib.sha224(b).hexdigest(), "sha256": hashlib.sha256(b).hexdigest()})
    write("kdf.json", {"subkeys": subkeys, "blake3": blake, "blake3_hash": hashes_, "digests": digests})


def gen_2022():
    """2022 request and response with their fixed blocks (no length chunk)."""
    out = []
    for code in SS2022:
        klen = METHODS[code][1]
        user = det("2022 psk %d" % code, klen)
        identities = [det("2022 ipsk a %d" % code, klen), det("2022 ipsk b %d" % code, klen)]
        salt = det("2022 request salt %d" % code, klen)
        session = b3sum(user + salt, 32, "shadowsocks 2022 session subkey")[:klen]
        variable = b"\x03" + bytes([11]) + b"example.org" + struct.pack(">H", 443) + struct.pack(">H", 5) + \
            det("2022 padding", 5)
        fixed = b"\x00" + struct.pack(">Q", 1700000000) + struct.pack(">H", len(variable))
        nonce = bytes(12)
        headers = b""
        chain = identities + [user]
        for i, ik in enumerate(identities):
            isub = b3sum(ik + salt, 32, "shadowsocks 2022 identity subkey")[:klen]
            plain = b3sum(chain[i + 1])[:16]
            headers += AES.new(isub, AES.MODE_ECB).encrypt(plain)
        f = aead_seal(code, session, nonce, fixed)
        nonce = le_increment(nonce)
        v = aead_seal(code, session, nonce, variable)
        nonce = le_increment(nonce)
        payload = pattern(70000)
        body, nonce = aead_chunks(code, session, nonce, payload, 0xFFFF)

        # The server's answer: its own salt, the fixed response header carrying
        # the request salt and the first chunk's length, then that chunk.
        rsalt = det("2022 response salt %d" % code, klen)
        rsession = b3sum(user + rsalt, 32, "shadowsocks 2022 session subkey")[:klen]
        first = det("2022 response first", 40)
        rfixed = b"\x01" + struct.pack(">Q", 1700000003) + salt + struct.pack(">H", len(first))
        rnonce = bytes(12)
        r = rsalt + aead_seal(code, rsession, rnonce, rfixed)
        rnonce = le_increment(rnonce)
        r += aead_seal(code, rsession, rnonce, first)
        rnonce = le_increment(rnonce)
        later, rnonce = aead_chunks(code, rsession, rnonce, b"later bytes", 0xFFFF)
        r += later
        out.append({"code": code, "user_key": hx(user), "identity_keys": [hx(k) for k in identities],
                    "salt": hx(salt), "session_subkey": hx(session), "fixed_header": hx(fixed),
                    "variable_header": hx(variable), "identity_headers": hx(headers),
                    "request": hx(salt + headers + f + v), "payload_sha256": sha(payload),
                    "payload_length": len(payload), "body_sha256": sha(body), "body_length": len(body),
                    "response": hx(r), "response_salt": hx(rsalt), "response_fixed": hx(rfixed),
                    "response_first": hx(first), "response_later": hx(b"later bytes")})
    write("ss2022.json", {"cases": out})


# ---------------------------------------------------------------------------
# VMess
def kdf(key, *path):
    """The VMess AEAD KDF: HMAC-SHA256 keyed "VMess AEAD KDF", then one nested HMAC
    per path element whose hash is the previous HMAC."""
    def base(msg):
        return hmac.new(b"VMess AEAD KDF", msg, hashlib.sha256).digest()

    def wrap(inner, k):
        if len(k) > 64:
            k = inner(k)
        k = k.ljust(64, b"\x00")

        def h(msg):
            return inner(bytes(b ^ 0x5C for b in k) + inner(bytes(b ^ 0x36 for b in k) + msg))
        return h

    h = base
    for p in path:
        h = wrap(h, p)
    return h(key)


def fnv1a(data, h=0x811C9DC5):
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def gen_vmess():
    uuid = "b831381d-6324-4d53-ad4f-8cda48b30811"
    uuid_bytes = bytes.fromhex(uuid.replace("-", ""))
    cmd_key = hashlib.md5(uuid_bytes + b"c48619fe-8f02-49e0-b9e9-edf763e17e21").digest()
    kdfs = []
    for path in ([], [b"AES Auth ID Encryption"], [b"VMess Header AEAD Key", det("a", 16), det("n", 8)],
                 [b"x" * 70, b"y"]):
        kdfs.append({"key": hx(cmd_key), "path": [hx(p) for p in path], "out": hx(kdf(cmd_key, *path))})

    # AEAD request header with fixed time and randomness.
    command = det("vmess command", 41)
    t, rnd, n = 1700000000, det("auth random", 4), det("conn nonce", 8)
    auth = struct.pack(">Q", t) + rnd
    auth += struct.pack(">I", zlib.crc32(auth))
    a = AES.new(kdf(cmd_key, b"AES Auth ID Encryption")[:16], AES.MODE_ECB).encrypt(auth)
    sl = AESGCM(kdf(cmd_key, b"VMess Header AEAD Key_Length", a, n)[:16]).encrypt(
        kdf(cmd_key, b"VMess Header AEAD Nonce_Length", a, n)[:12], struct.pack(">H", len(command)), a)
    sc = AESGCM(kdf(cmd_key, b"VMess Header AEAD Key", a, n)[:16]).encrypt(
        kdf(cmd_key, b"VMess Header AEAD Nonce", a, n)[:12], command, a)
    header = {"key": hx(cmd_key), "command": hx(command), "time": t, "auth_random": hx(rnd), "nonce": hx(n),
              "sealed": hx(a + sl + n + sc)}

    # Response header as a server seals it.
    rkey, riv = det("resp key", 16), det("resp iv", 16)
    rhead = bytes([0x5A, 0x00, 0x00, 0x00])
    rl = AESGCM(kdf(rkey, b"AEAD Resp Header Len Key")[:16]).encrypt(
        kdf(riv, b"AEAD Resp Header Len IV")[:12], struct.pack(">H", len(rhead)), None)
    rh = AESGCM(kdf(rkey, b"AEAD Resp Header Key")[:16]).encrypt(kdf(riv, b"AEAD Resp Header IV")[:12], rhead, None)
    response = {"key": hx(rkey), "vector": hx(riv), "sealed": hx(rl + rh), "length": len(rl + rh)}

    # Legacy header pieces.
    time8 = struct.pack(">Q", 1700000000)
    legacy_iv = hashlib.md5(time8 * 4).digest()
    legacy = {"uuid": uuid, "command_key": hx(cmd_key),
              "verification": hx(hmac.new(uuid_bytes, time8, hashlib.md5).digest()), "time": hx(time8),
              "command": hx(command), "command_vector": hx(legacy_iv),
              "sealed_command": hx(AES.new(cmd_key, AES.MODE_CFB, iv=legacy_iv, segment_size=128).encrypt(command))}

    # Body chunks of every body method, payload cut at 16300.
    bodies = []
    for code in (1, 6, 24, 27):
        key = det("body key %d" % code, 32 if code == 27 else 16)
        iv = det("body iv %d" % code, 16)
        for size in (0, 5, 16300, 16301, 40000):
            data = pattern(size)
            out = b""
            count = 0
            for off in range(0, len(data), 16300):
                chunk = data[off:off + 16300]
                if code == 1:
                    out += struct.pack(">H", len(chunk)) + chunk
                elif code == 6:
                    out += struct.pack(">H", len(chunk) + 4) + struct.pack(">I", fnv1a(chunk)) + chunk
                else:
                    nonce = struct.pack(">H", count) + iv[2:12]
                    sealed = aead_seal(code, key, nonce, chunk)
                    out += struct.pack(">H", len(sealed)) + sealed
                    count = (count + 1) & 0xFFFF
            if code == 6:
                out = AES.new(key, AES.MODE_CFB, iv=iv, segment_size=128).encrypt(out)
            entry = {"code": code, "key": hx(key), "vector": hx(iv), "size": size, "cipher_sha256": sha(out),
                     "cipher_length": len(out), "count_after": count}
            if size <= 16301:
                entry["cipher_head"] = hx(out[:40])
            bodies.append(entry)
    fnv = [{"data": hx(d), "hash": fnv1a(d)} for d in (b"", b"a", det("fnv", 33))]
    write("vmess.json", {"kdf": kdfs, "aead_header": header, "aead_response": response, "legacy": legacy,
                         "bodies": bodies, "fnv1a": fnv})


# ---------------------------------------------------------------------------
def vision_frame(uuid, command, content, padding_length):
    return (uuid or b"") + bytes([command]) + struct.pack(">HH", len(content), padding_length) + content + \
        bytes(padding_length)


def gen_vision_obfs_trojan():
    uuid = det("vision uuid", 16)
    data = pattern(20000)
    pads = [100, 7, 255]
    frames = [vision_frame(uuid, 0, data[0:8069], 100), vision_frame(None, 0, data[8069:16138], 7),
              vision_frame(None, 0, data[16138:], 255)]
    record = b"\x17\x03\x03" + struct.pack(">H", 300) + det("tls record", 300)
    vision = {
        "uuid": hx(uuid),
        "cases": [
            {"name": "three padded pieces", "state": 3, "paddings": 7, "next": 3, "tls": False,
             "data_pattern": 20000, "padding_lengths": pads, "frames": [sha(f) for f in frames],
             "frame_lengths": [len(f) for f in frames], "state_after": 0, "paddings_after": 4},
            {"name": "last padded frame", "state": 0, "paddings": 1, "next": 3, "tls": False,
             "data": hx(b"hello"), "padding_lengths": [3],
             "frames_hex": [hx(vision_frame(None, 1, b"hello", 3))], "state_after": 1, "paddings_after": 0},
            {"name": "direct switch on an application-data record", "state": 0, "paddings": 6, "next": 2,
             "tls": True, "data": hx(record), "padding_lengths": [900],
             "frames_hex": [hx(vision_frame(None, 2, record, 900))], "state_after": 2, "paddings_after": 0},
        ],
    }

    # simple-obfs TLS ClientHello with fixed time and randomness.
    host = b"obfs.example.com"
    payload = pattern(20000)
    b = min(len(payload), 14383)
    h = len(host)
    rnd, sid, t = det("obfs random", 28), det("obfs session", 32), 1700000000
    suites = [0xC02C, 0xC030, 0x009F, 0xCCA9, 0xCCA8, 0xCCAA, 0xC02B, 0xC02F, 0x009E, 0xC024, 0xC028, 0x006B,
              0xC023, 0xC027, 0x0067, 0xC00A, 0xC014, 0x0039, 0xC009, 0xC013, 0x0033, 0x009D, 0x009C, 0x003D,
              0x003C, 0x0035, 0x002F, 0x00FF]
    exts = struct.pack(">HH", 0x0023, b) + payload[:b]
    exts += struct.pack(">HHHBH", 0x0000, h + 5, h + 3, 0, h) + host
    exts += bytes([0x00, 0x0B, 0x00, 0x04, 0x03, 0x00, 0x01, 0x02])
    exts += bytes([0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08]) + struct.pack(">4H", 0x001D, 0x0017, 0x0019, 0x0018)
    exts += bytes([0x00, 0x0D, 0x00, 0x20, 0x00, 0x1E]) + struct.pack(
        ">15H", 0x0601, 0x0602, 0x0603, 0x0501, 0x0502, 0x0503, 0x0401, 0x0402, 0x0403, 0x0301, 0x0302, 0x0303,
        0x0201, 0x0202, 0x0203)
    exts += bytes([0x00, 0x16, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00])
    body = struct.pack(">H", 0x0303) + struct.pack(">I", t) + rnd + bytes([32]) + sid
    body += struct.pack(">H", 56) + b"".join(struct.pack(">H", s) for s in suites) + bytes([1, 0])
    body += struct.pack(">H", len(exts)) + exts
    hello = bytes([0x16, 0x03, 0x01]) + struct.pack(">H", len(body) + 4) + bytes([1]) + \
        struct.pack(">I", len(body))[1:] + body
    assert len(hello) == b + h + 217
    request = hello + b"\x17\x03\x03" + struct.pack(">H", 20000 - b) + payload[b:]
    later = b"".join(b"\x17\x03\x03" + struct.pack(">H", len(payload[i:i + 14383])) + payload[i:i + 14383]
                     for i in range(0, len(payload), 14383))
    server_hello = b"\x16" + det("server hello", 95) + det("ccs", 6) + b"\x17\x03\x03" + struct.pack(">H", 12) + \
        b"first answer" + b"\x17\x03\x03" + struct.pack(">H", 5) + b"later"
    obfs = {"host": host.decode(), "time": t, "random": hx(rnd), "session_id": hx(sid), "data_pattern": 20000,
            "request_sha256": sha(request), "request_length": len(request), "hello_head": hx(hello[:140]),
            "later_sha256": sha(later), "later_length": len(later), "server_answer": hx(server_hello),
            "server_payload": hx(b"first answerlater")}

    trojan = []
    for pw in ("pellumo", "p\u00e4ssword"):
        key = hashlib.sha224(pw.encode()).hexdigest().encode()
        head = det("trojan head", 10)
        trojan.append({"password": pw, "key": key.decode(), "header": hx(head),
                       "handshake": hx(key + b"\r\n" + head + b"\r\n"),
                       "anytls_key": hashlib.sha256(pw.encode()).hexdigest()})
    write("vision_obfs.json", {"vision": vision, "obfs": obfs, "trojan": trojan})


# ---------------------------------------------------------------------------
def ws_frame(opcode, payload, mask, fin=True):
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | opcode])
    if mask is None:
        m = 0
    else:
        m = 0x80
    if n < 126:
        head += bytes([m | n])
    elif n <= 0xFFFF:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if mask is None:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def gen_websocket():
    mask = bytes([0x37, 0xFA, 0x21, 0x3D])
    frames = []
    for n in (0, 1, 125, 126, 65535, 65536):
        p = pattern(n)
        f = ws_frame(2, p, mask)
        entry = {"payload_pattern": n, "mask": hx(mask), "frame_head": hx(f[:14]), "frame_sha256": sha(f),
                 "frame_length": len(f)}
        frames.append(entry)
    close = ws_frame(8, b"\x03\xe8", mask)
    pong = ws_frame(10, b"ping body", mask)
    # A server's stream: data, ping, data split by a pong, an empty frame, a masked
    # frame, text and continuation frames, then a close with bytes after it.
    stream = ws_frame(2, b"first ", None) + ws_frame(9, b"ping body", None) + ws_frame(2, b"second ", None) + \
        ws_frame(10, b"", None) + ws_frame(2, b"", None) + ws_frame(2, b"masked ", bytes([1, 2, 3, 4])) + \
        ws_frame(1, b"text ", None, fin=False) + ws_frame(0, b"continued", None) + ws_frame(8, b"\x03\xe8", None) + \
        ws_frame(2, b"never", None)
    write("websocket.json", {"frames": frames, "close": hx(close), "pong": hx(pong), "pong_mask": hx(mask),
                             "server_stream": hx(stream), "server_payload": hx(b"first second masked text continued"),
                             "server_pings": [hx(b"ping body")]})


# ---------------------------------------------------------------------------
def gen_udp():
    ipv4, port = bytes([10, 1, 2, 3]), 5353
    mapped = bytes(10) + b"\xff\xff" + bytes([192, 0, 2, 7])
    v6 = bytes.fromhex("20010db8000000000000000000000001")
    p1, p2, p3 = det("udp one", 30), det("udp two", 300), det("udp three", 3)
    cases = {}

    def v0(atyp, addr, payload):
        body = b"\x00" + bytes([atyp]) + addr + struct.pack(">H", port) + payload
        return struct.pack(">H", len(body) + 2) + body
    cases["shadowsocks_v0"] = {
        "stream": hx(v0(1, ipv4, p1) + v0(3, bytes([11]) + b"example.org", p2) + v0(4, mapped, b"") +
                     v0(4, v6, p3) + v0(4, mapped, p1)),
        "datagrams": [[hx(p1), "10.1.2.3", port], [hx(p2), None, 0], [hx(p3), None, 0],
                      [hx(p1), "192.0.2.7", port]]}

    def sager(fam, addr, payload):
        return bytes([fam]) + addr + struct.pack(">HH", port, len(payload)) + payload
    cases["sagernet"] = {
        "stream": hx(sager(0, ipv4, p1) + sager(2, bytes([11]) + b"example.org", p2) + sager(1, v6, p3) +
                     sager(0, ipv4, b"") + sager(1, mapped, p1)),
        "datagrams": [[hx(p1), "10.1.2.3", port], [hx(p2), None, 0], [hx(p3), None, 0],
                      [hx(p1), "192.0.2.7", port]]}

    def trojan(atyp, addr, payload):
        return bytes([atyp]) + addr + struct.pack(">HH", port, len(payload)) + b"\r\n" + payload
    cases["trojan"] = {
        "stream": hx(trojan(1, ipv4, p1) + trojan(3, bytes([11]) + b"example.org", b"") +
                     trojan(3, bytes([11]) + b"example.org", p2) + trojan(4, mapped, p3) + trojan(4, v6, p1)),
        "datagrams": [[hx(p1), "10.1.2.3", port], [hx(p2), None, 0], [hx(p3), "192.0.2.7", port],
                      [hx(p1), None, 0]]}

    def vless(payload):
        return struct.pack(">H", len(payload)) + payload
    cases["vless"] = {"stream": hx(vless(p1) + vless(b"") + vless(p2) + vless(p3)),
                      "datagrams": [[hx(p1), None, 0], [hx(p2), None, 0], [hx(p3), None, 0]]}

    def xudp(status, option, atyp=None, addr=b"", payload=None, network=2, gid=b""):
        meta = struct.pack(">H", 0) + bytes([status, option])
        if status in (1, 2):
            meta += bytes([network]) + struct.pack(">H", port) + bytes([atyp]) + addr + gid
        out = struct.pack(">H", len(meta)) + meta
        if option & 1:
            out += struct.pack(">H", len(payload)) + payload
        return out
    cases["xudp"] = {
        "stream": hx(xudp(2, 1, 1, ipv4, p1) + xudp(1, 1, 2, bytes([11]) + b"example.org", b"new frame data",
                                                       gid=det("gid", 8)) +
                     xudp(4, 0) + xudp(2, 1, 2, bytes([11]) + b"example.org", p2) + xudp(3, 1, payload=b"end data") +
                     xudp(2, 1, 3, mapped, p3) + xudp(2, 1, 3, v6, p1) + xudp(3, 0)),
        "datagrams": [[hx(p1), "10.1.2.3", port], [hx(p2), None, port], [hx(p3), "192.0.2.7", port],
                      [hx(p1), None, port]]}
    # Malformed frames of each form, each after one good frame.
    malformed = {
        "shadowsocks_v0": [hx(v0(1, ipv4, p1) + b"\x00\x01"), hx(v0(1, ipv4, p1) + b"\x00\x05\x00\x01\x0a"),
                           hx(v0(1, ipv4, p1) + b"\x00\x08\x01\x01" + bytes(4)),
                           hx(v0(1, ipv4, p1) + b"\x00\x08\x00\x05" + bytes(4))],
        "sagernet": [hx(sager(0, ipv4, p1) + b"\x03" + bytes(10))],
        "trojan": [hx(trojan(1, ipv4, p1) + b"\x02" + bytes(12))],
        "xudp": [hx(xudp(2, 1, 1, ipv4, p1) + b"\x00\x02\x00\x00"),
                 hx(xudp(2, 1, 1, ipv4, p1) + xudp(2, 1, 1, ipv4, p1, network=1)),
                 hx(xudp(2, 1, 1, ipv4, p1) + xudp(2, 1, 4, ipv4, p1)),
                 hx(xudp(2, 1, 1, ipv4, p1) + struct.pack(">H", 9) + bytes([0, 0, 2, 1, 2, 0, 53, 1, 10]))],
    }
    write("udp.json", {"cases": cases, "malformed": malformed})


# ---------------------------------------------------------------------------
def gen_fuzz_seeds():
    """Seed corpora of the decoder fuzz targets (tests/crypto/fuzz/FuzzDecoders.h
    describes the input layout and the fixed keys used here)."""
    import shutil
    root = os.path.join(HERE, "..", "fuzz", "corpus")
    shutil.rmtree(root, ignore_errors=True)

    def key(n):
        return bytes(range(1, n + 1))
    vector = bytes(range(100, 116))
    seeds = {}
    udp = json.load(open(os.path.join(HERE, "udp.json")))
    for name, target in (("shadowsocks_v0", "shadowsocks_uot"), ("sagernet", "sagernet_uot"),
                         ("trojan", "trojan_udp"), ("vless", "vless_udp"), ("xudp", "xudp")):
        stream = bytes.fromhex(udp["cases"][name]["stream"])
        seeds[target] = [b"\x00" + stream, b"\x05" + stream]
        for m in udp["malformed"].get(name, [])[:1]:
            seeds[target].append(b"\x00" + bytes.fromhex(m))

    body = []
    payload = b"fuzz seed payload " * 3
    for idx, code in enumerate((1, 6, 24, 27)):
        k = key(32 if code == 27 else 16)
        out, count = b"", 0
        for chunk in (payload, b"second chunk"):
            if code == 1:
                out += struct.pack(">H", len(chunk)) + chunk
            elif code == 6:
                out += struct.pack(">H", len(chunk) + 4) + struct.pack(">I", fnv1a(chunk)) + chunk
            else:
                sealed = aead_seal(code, k, struct.pack(">H", count) + vector[2:12], chunk)
                out += struct.pack(">H", len(sealed)) + sealed
                count += 1
        if code == 6:
            out = AES.new(k, AES.MODE_CFB, iv=vector, segment_size=128).encrypt(out)
        body += [bytes([0, idx]) + out, bytes([7, idx | 4]) + out]
    seeds["vmess_body"] = body

    rk = key(16)
    rl = AESGCM(kdf(rk, b"AEAD Resp Header Len Key")[:16]).encrypt(
        kdf(vector, b"AEAD Resp Header Len IV")[:12], struct.pack(">H", 4), None)
    rh = AESGCM(kdf(rk, b"AEAD Resp Header Key")[:16]).encrypt(kdf(vector, b"AEAD Resp Header IV")[:12],
                                                                 b"\x00\x00\x00\x00", None)
    seeds["vmess_response_header"] = [rl + rh, rl]

    aead = []
    for code in AEAD + SS2022:
        k = key(METHODS[code][1])
        nonce = bytes(METHODS[code][2])
        chunks, _ = aead_chunks(code, k, nonce, b"aead fuzz seed " * 4, 0x3FFF)
        aead.append(bytes([0, code - 24]) + chunks)
        if code in SS2022:
            fixed = aead_seal(code, k, nonce, b"\x00" + bytes(8) + bytes(len(k)) + struct.pack(">H", 0))
            rest, _ = aead_chunks(code, k, le_increment(nonce), b"after the fixed block", 0xFFFF)
            aead.append(bytes([3, (code - 24) | 0x80]) + fixed + rest)
    seeds["aead_stream"] = aead

    uuid = bytes([0x11]) * 16
    frames = vision_frame(uuid, 0, b"first", 30) + vision_frame(None, 1, b"second", 0) + b"raw"
    seeds["vision_reader"] = [bytes([0, 3]) + frames, bytes([4, 3]) + frames,
                              bytes([0, 0]) + vision_frame(None, 2, b"direct", 3)]
    vo = json.load(open(os.path.join(HERE, "vision_obfs.json")))
    answer = bytes.fromhex(vo["obfs"]["server_answer"])
    seeds["deobfs_response"] = [bytes([0, 1]) + answer, bytes([9, 1]) + answer,
                                bytes([0, 0]) + b"\x17\x03\x03\x00\x02ok\x17\x03"]
    ws = json.load(open(os.path.join(HERE, "websocket.json")))
    stream = bytes.fromhex(ws["server_stream"])
    seeds["websocket"] = [b"\x00" + stream, b"\x02" + stream]

    # A ClientHello (the simple-obfs one is a well-formed hello) and a TLS 1.3 ServerHello.
    host = b"fuzz.example"
    exts = struct.pack(">HHHBH", 0, len(host) + 5, len(host) + 3, 0, len(host)) + host
    exts += struct.pack(">HHBHH", 0x002B, 5, 4, 0x0304, 0x0303)
    body = b"\x03\x03" + bytes(32) + b"\x20" + bytes(32) + struct.pack(">HHH", 4, 0x1301, 0x1302) + b"\x01\x00"
    body += struct.pack(">H", len(exts)) + exts
    client = b"\x16\x03\x01" + struct.pack(">H", len(body) + 4) + b"\x01" + struct.pack(">I", len(body))[1:] + body
    sexts = struct.pack(">HHH", 0x002B, 2, 0x0304)
    sbody = b"\x03\x03" + bytes(32) + b"\x20" + bytes(32) + struct.pack(">H", 0x1301) + b"\x00"
    sbody += struct.pack(">H", len(sexts)) + sexts
    server = b"\x16\x03\x03" + struct.pack(">H", len(sbody) + 4) + b"\x02" + struct.pack(">I", len(sbody))[1:] + sbody
    seeds["tls_handshake"] = [client, server]

    for target, items in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder)
        for i, item in enumerate(items):
            with open(os.path.join(folder, "seed-%d" % i), "wb") as f:
                f.write(item)


if __name__ == "__main__":
    gen_methods()
    gen_kdf()
    gen_2022()
    gen_vmess()
    gen_vision_obfs_trojan()
    gen_websocket()
    gen_udp()
    gen_fuzz_seeds()
