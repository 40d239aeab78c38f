#!/usr/bin/python3
"""Expected AnyTLS bytes, written from the public protocol description alone.

The protocol text describes: the authentication record (SHA-256 of the password,
a 2-byte big-endian padding length, that many zero bytes), frames of command (1
byte), stream id (4 bytes big-endian), length (2 bytes big-endian) and data, the
commands 0 (waste) to 10 (server settings), the client settings text
"v=2\\nclient=...\\npadding-md5=...", and the padding scheme with which a client
cuts and pads its first writes. Nothing here shares code with the C++ side.

Range draws are fixed instead of random: policy "low" always draws the lowest size
of a range, policy "high" the highest one that can come out (max - 1).

    /usr/bin/python3 tests/outbound/vectors/anytls_generate.py
        # rewrites anytls.txt and the seeds in ../fuzz/corpus/anytls_frames
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CLIENT = "Pellumo/1.0.0"

DEFAULT_SCHEME = "\n".join([
    "stop=8",
    "0=30-30",
    "1=100-400",
    "2=400-500,c,500-1000,c,500-1000,c,500-1000,c,500-1000",
    "3=9-9,500-1000",
    "4=500-1000",
    "5=500-1000",
    "6=500-1000",
    "7=500-1000",
])

WASTE, SYN, PSH, FIN, SETTINGS, ALERT, UPDATE_PADDING, SYNACK, HEART_REQ, HEART_RESP, SERVER_SETTINGS = range(11)
CHECK = "c"


def frame(cmd, sid, data=b""):
    return struct.pack(">BIH", cmd, sid, len(data)) + data


def pattern(n):
    """The payload pattern the C++ tests rebuild."""
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def parse_scheme(text):
    stop, sizes = None, {}
    for line in text.split("\n"):
        key, sep, value = line.partition("=")
        if not sep:
            continue
        if key == "stop":
            stop = int(value)
            continue
        items = []
        for item in value.split(","):
            if item == CHECK:
                items.append(CHECK)
            else:
                a, b = (int(x) for x in item.split("-"))
                items.append((min(a, b), max(a, b)))
        sizes[int(key)] = items
    return stop, sizes


def draw(item, policy):
    lo, hi = item
    if lo == hi:
        return lo
    return lo if policy == "low" else hi - 1


def pad_write(b, items, policy):
    """One write of the client while padding is on, as the records it becomes."""
    out = []
    for item in items:
        if item == CHECK:
            if not b:
                break
            continue
        size = draw(item, policy)
        if len(b) > size:
            out.append(b[:size])
            b = b[size:]
        elif b:
            extra = size - len(b) - 7
            out.append(b + (frame(WASTE, 0, bytes(extra)) if extra > 0 else b""))
            b = b""
        else:
            out.append(frame(WASTE, 0, bytes(size)))
    if b:
        out.append(b)
    return out


class Client:
    """The client side of one connection, writing only through the padding rules."""

    def __init__(self, password, scheme_text, policy):
        self.password = password
        self.scheme_text = scheme_text
        self.stop, self.sizes = parse_scheme(scheme_text)
        self.policy = policy
        self.counter = 0
        self.padding = True
        self.sid = 0

    def write(self, b):
        if self.padding:
            self.counter += 1
            if self.counter < self.stop:
                return pad_write(b, self.sizes.get(self.counter, []), self.policy)
            self.padding = False
        return [b] if b else []

    def first(self, payload):
        pad0 = self.sizes.get(0, [])
        plen = draw(pad0[0], self.policy) if pad0 and pad0[0] != CHECK else 0
        auth = hashlib.sha256(self.password.encode()).digest() + struct.pack(">H", plen) + bytes(plen)
        md5 = hashlib.md5(self.scheme_text.encode()).hexdigest()
        settings = frame(SETTINGS, 0, f"v=2\nclient={CLIENT}\npadding-md5={md5}".encode())
        self.sid += 1
        body = settings + frame(SYN, self.sid) + frame(PSH, self.sid, payload)
        return [auth] + self.write(body)

    def data(self, payload):
        # A write of no bytes sends no frame; a long one goes out in frames of at most
        # 65,535 bytes.
        body = b"".join(frame(PSH, self.sid, payload[i:i + 65535]) for i in range(0, len(payload), 65535))
        return self.write(body)


def vectors():
    v = []
    # Single frames, one per command, with stream ids that fill all four bytes.
    v.append(("frame/waste", frame(WASTE, 0, bytes(5))))
    v.append(("frame/open", frame(SYN, 1)))
    v.append(("frame/data", frame(PSH, 0x01020304, b"hello")))
    v.append(("frame/close", frame(FIN, 7)))
    v.append(("frame/settings", frame(SETTINGS, 0, b"v=2\nclient=" + CLIENT.encode() + b"\npadding-md5="
                                      + hashlib.md5(DEFAULT_SCHEME.encode()).hexdigest().encode())))
    v.append(("frame/alert", frame(ALERT, 0, b"auth failed")))
    v.append(("frame/update_padding", frame(UPDATE_PADDING, 0, b"stop=3\n1=50-50")))
    v.append(("frame/open_answer", frame(SYNACK, 0xFFFFFFFF)))
    v.append(("frame/heartbeat_request", frame(HEART_REQ, 5)))
    v.append(("frame/heartbeat_response", frame(HEART_RESP, 5)))
    v.append(("frame/server_settings", frame(SERVER_SETTINGS, 0, b"v=2")))
    v.append(("frame/data_max", frame(PSH, 2, pattern(65535))))
    v.append(("scheme/default_md5", hashlib.md5(DEFAULT_SCHEME.encode()).digest()))
    v.append(("auth/password_30", hashlib.sha256(b"password").digest() + struct.pack(">H", 30) + bytes(30)))

    # Whole connections: the first write, then further writes through packets 2..9.
    for policy in ("low", "high"):
        for first_len in (50, 300):
            c = Client("secret", DEFAULT_SCHEME, policy)
            sends = [c.first(pattern(first_len))]
            for n in (1200, 0, 20, 700, 3, 5, 9, 70000):
                sends.append(c.data(pattern(n)))
            for i, chunks in enumerate(sends):
                for j, chunk in enumerate(chunks):
                    v.append((f"connection/{policy}/{first_len}/send{i}/chunk{j}", chunk))
                v.append((f"connection/{policy}/{first_len}/send{i}/count", bytes([len(chunks)])))
    return v


def seeds():
    """Seeds of the reader's fuzz target: cut byte, mode byte, then frames or a scheme."""
    sid1 = 2  # mode byte: stream 1 open
    return [
        bytes([0, sid1]) + frame(PSH, 1, b"hello") + frame(HEART_REQ, 5) + frame(WASTE, 0, bytes(9))
        + frame(SERVER_SETTINGS, 0, b"v=2") + frame(SYNACK, 1) + frame(PSH, 2, b"other") + frame(FIN, 1)
        + frame(PSH, 1, b"late"),
        bytes([3, sid1]) + frame(PSH, 1, pattern(300)) + frame(UPDATE_PADDING, 0, b"stop=4\n1=20-40,c,9-9")
        + frame(HEART_RESP, 0) + frame(ALERT, 0, b"bye") + frame(PSH, 1, b"x"),
        bytes([0, 1]) + DEFAULT_SCHEME.encode(),
        bytes([5, 1]) + b"stop=3\n1=500-100,c,20000-30000\nx=5-5\n-1=4-4\n2=c,0-5,a-b,1-2-3\n\n",
        bytes([0, sid1]) + frame(PSH, 1, b"ok") + frame(11, 1, b"?") + frame(PSH, 1, b"never"),
        bytes([1, sid1]) + frame(SYNACK, 1, b"refused") + frame(PSH, 1, b"gone"),
        bytes([7, 4]) + frame(PSH, 2, pattern(70)) + frame(FIN, 2) + frame(PSH, 2, b"after")[:5],
    ]


def main():
    lines = ["# name hex, or name sha256:<digest>:<length> for long values;",
             "# written by anytls_generate.py, do not edit"]
    for name, data in vectors():
        if len(data) > 1024:
            lines.append(f"{name} sha256:{hashlib.sha256(data).hexdigest()}:{len(data)}")
        else:
            lines.append(f"{name} {data.hex()}")
    with open(os.path.join(HERE, "anytls.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    corpus = os.path.join(HERE, "..", "fuzz", "corpus", "anytls_frames")
    os.makedirs(corpus, exist_ok=True)
    for i, seed in enumerate(seeds()):
        with open(os.path.join(corpus, f"seed-{i}"), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
