#!/usr/bin/python3
"""Known-answer vectors for the ShadowsocksR plugins, from an independent implementation.

Everything is built with ../peers/ssrproto.py (written from the public descriptions
of the ShadowsocksR plugins on Debian's python3-pycryptodome) and the standard
library's zlib, hashlib and hmac. Nothing is random: keys and inputs come from
SHAKE-256 of a label, the padding generator starts from a pinned state, random byte
strings follow a fixed pattern (byte i of every draw is 0x33 + 29 i) and the clock
reads a fixed time, exactly as the C++ tests pin them. Running the script again
rewrites the same file.

    /usr/bin/python3 tests/outbound/ssr/vectors/generate.py    # rewrites ssr.json beside it
"""
import hashlib
import json
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))

import ssrproto as P  # noqa: E402

TIME = 1700000000
XS_STATE = (0x0123456789ABCDEF, 0xFEDCBA9876543210)
SERVER_XS_STATE = (0x1111111111111111, 0x2222222222222222)


def det(label, n):
    return hashlib.shake_256(label.encode()).digest(n)


def pattern(n):
    """The plaintext pattern the C++ tests rebuild for large cases."""
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def hx(b):
    return b.hex()


def clock():
    return TIME


def address_header(host, port):
    return bytes([3, len(host)]) + host.encode() + struct.pack(">H", port)


def pieces(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def client_encode(client, data):
    """What one protocolEncryptData call gives: the input in pieces of 2048 bytes."""
    return b"".join(client.encode(p) for p in pieces(data, 2048) if p)


# ---------------------------------------------------------------------------


def generator_vectors():
    out = []
    for w0, w1 in [XS_STATE, (1, 2), (0x100000000 | 1700000000, (1700000000 << 32) | 1)]:
        xs = P.XorShift128Plus(w0, w1)
        out.append({"word0": "%016x" % w0, "word1": "%016x" % w1, "outputs": ["%016x" % xs.next() for _ in range(8)]})
    seeded = []
    for label, length in [("seed-a", 0), ("seed-b", 1440), ("seed-c", 65535)]:
        h = det(label, 16)
        xs = P.XorShift128Plus(0, 0)
        xs.init_from_bin_datalen(h, length)
        seeded.append({"hash": hx(h), "length": length, "outputs": ["%016x" % xs.next() for _ in range(4)]})
    return {"plain": out, "seeded": seeded}


def checksum_vectors():
    out = []
    for n in [0, 1, 4, 5, 100, 5552, 5553, 20000]:
        d = pattern(n)
        entry = {"length": n, "crc32": "%08x" % P.crc32(d), "adler32": "%08x" % (zlib.adler32(d) & 0xFFFFFFFF)}
        sealed = P.crc32_seal(d)
        assert P.crc32(sealed) == 0xFFFFFFFF
        entry["crc_seal"] = hx(sealed[-4:])
        entry["adler_seal"] = hx(P.adler_seal(d)[-4:])
        out.append(entry)
    return out


def key_vectors():
    out = []
    for password, size in [(b"password", 16), (b"password", 32), (b"\x00\xffbinary", 48), (b"x" * 200, 16)]:
        out.append({"password": hx(password), "size": size, "key": hx(P.evp_bytes_to_key(password, size))})
    return out


def size_list_vectors():
    out = []
    for label, n in [("chain-key-16", 16), ("chain-key-32", 32)]:
        key = det(label, n)
        l1, l2 = P.chain_size_lists(key)
        out.append({"key": hx(key), "list1": l1, "list2": l2})
    return out


OVERHEADS = {"auth_aes128_md5": 9, "auth_aes128_sha1": 9, "auth_chain_a": 4, "auth_chain_b": 4,
             "tls1.2_ticket_auth": 5, "tls1.2_ticket_fastauth": 5}

PROTOCOL_CASES = [
    # name, param, obfs plugin beside it (its overhead counts), payload length
    ("verify_simple", None, "plain", 4500),
    ("auth_simple", None, "plain", 4001),
    ("auth_sha1", None, "plain", 4000),
    ("auth_sha1_v2", None, "plain", 1000),
    ("auth_sha1_v2", None, "plain", 300),
    ("auth_sha1_v4", None, "plain", 2500),
    ("auth_aes128_md5", None, "plain", 3000),
    ("auth_aes128_md5", "1234:secret", "plain", 900),
    ("auth_aes128_sha1", "77:pass:with:colons", "plain", 5000),
    ("auth_chain_a", None, "plain", 3000),
    ("auth_chain_a", "1234:secret", "tls1.2_ticket_auth", 800),
    ("auth_chain_b", None, "plain", 3000),
    ("auth_chain_b", "99:pw", "tls1.2_ticket_fastauth", 600),
    ("auth_chain_b", None, "plain", 100),
]


def make_client(name, iv, key, param, shared, overhead, xs, rng):
    if name in P.SHA1_FAMILY:
        return P.Sha1FamilyClient(name, iv, key, shared, xs, rng, clock)
    if name.startswith("auth_aes128"):
        return P.AES128Client(name, iv, key, param, shared, xs, rng, clock)
    return P.ChainClient(name, iv, key, param, shared, overhead, xs, rng, clock)


def make_server(name, key, users, xs, rng):
    if name in P.SHA1_FAMILY:
        return P.Sha1FamilyServer(name, key, xs, rng)
    if name.startswith("auth_aes128"):
        return P.AES128Server(name, key, xs, rng, users)
    return P.ChainServer(name, key, xs, rng, users)


def protocol_vectors():
    out = []
    for index, (name, param, obfs, length) in enumerate(PROTOCOL_CASES):
        overhead = OVERHEADS.get(name, 0) + OVERHEADS.get(obfs, 0)
        label = "%s-%d" % (name, index)
        key = det(label + "-key", 32)
        iv = det(label + "-iv", 16)
        client_id = det(label + "-cid", 4 if name.startswith("auth_chain") else 8)
        connection_id = 0x00ABCDEF
        header = address_header("example.org", 443)
        payload = pattern(length)
        xs = P.XorShift128Plus(*XS_STATE)
        rng = P.Rng(pinned=True)
        client = make_client(name, iv, key, param, P.Shared(client_id, connection_id), overhead, xs, rng)
        steps = [header, payload]
        outputs = [client_encode(client, s) for s in steps]

        users = {}
        parsed = P.parse_uid_param(param)
        if parsed:
            users[parsed[0]] = parsed[1]
        server = make_server(name, key, users, P.XorShift128Plus(*SERVER_XS_STATE), P.Rng(pinned=True))
        server.iv = iv
        got = server.decode(b"".join(outputs))
        assert got == header + payload, name
        reply_plain = pattern(length + 17)[::-1]
        reply = server.encode(reply_plain)
        assert client.decode(reply) == reply_plain, name
        out.append({
            "name": name, "param": param, "obfs": obfs, "overhead": overhead, "key": hx(key), "iv": hx(iv),
            "client_id": hx(client_id), "connection_id": connection_id, "time": TIME,
            "xorshift": ["%016x" % XS_STATE[0], "%016x" % XS_STATE[1]],
            "steps": [hx(s) for s in steps], "outputs": [hx(o) for o in outputs],
            "reply": hx(reply), "reply_plain": hx(reply_plain),
        })
    return out


def udp_vectors():
    out = []
    for name, param in [("auth_aes128_md5", None), ("auth_aes128_sha1", "1234:secret"), ("auth_chain_a", None),
                        ("auth_chain_b", "5:pw")]:
        key = det(name + "-udp-key", 32)
        rng = P.Rng(pinned=True)
        shared = P.Shared(b"\0" * 8, 0)
        datagram = pattern(300)
        if name.startswith("auth_aes128"):
            client = P.AES128Client(name, b"", key, param, shared, P.XorShift128Plus(1, 2), rng, clock)
            sent = client.udp_encode(datagram)
            reply = client.k.mac(key, datagram[::-1])[:4]
            reply = datagram[::-1] + reply
        else:
            client = P.ChainClient(name, b"", key, param, shared, 4, P.XorShift128Plus(1, 2), rng, clock)
            sent = client.udp_encode(datagram)
            server = P.ChainServer(name, key, P.XorShift128Plus(3, 4), P.Rng(pinned=True))
            assert server.udp_decode_with(sent, client.user_key) == datagram
            reply = server.udp_encode_with(datagram[::-1], client.user_key, P.Rng(pinned=True))
        assert client.udp_decode(reply) == datagram[::-1]
        out.append({"name": name, "param": param, "key": hx(key), "datagram": hx(datagram), "sent": hx(sent),
                    "reply": hx(reply), "reply_plain": hx(datagram[::-1])})
    return out


def obfs_vectors():
    out = {}
    # http_simple / http_post with a custom header block (no user agent, no boundary).
    http = []
    for post in (False, True):
        for host, port, param in [("192.0.2.10", 8388, "cdn.example#Accept: */*\\nX-Test: a\\\\b"),
                                  ("server.example", 80, "")]:
            xs = P.XorShift128Plus(*XS_STATE)
            first = pattern(300)
            head_length = 15
            if not param:
                # Without a custom block the request names a user agent; the test
                # compares with the one its process chose, so give all of them.
                requests = [hx(P.http_request(post, first, head_length, host, port, param,
                                              P.XorShift128Plus(*XS_STATE), ua, P.http_boundary(P.Rng(pinned=True))))
                            for ua in range(len(P.USER_AGENTS))]
            else:
                requests = [hx(P.http_request(post, first, head_length, host, port, param, xs, 0))]
            http.append({"post": post, "host": host, "port": port, "param": param, "head_length": head_length,
                         "first": hx(first), "requests": requests})
    out["http"] = http

    key = det("tls-key", 32)
    session_id = det("tls-session", 32)
    tls = []
    for host, param in [("192.0.2.10", "cdn.example"), ("192.0.2.10", ""), ("server.example", "")]:
        xs = P.XorShift128Plus(*XS_STATE)
        rng = P.Rng(pinned=True)
        hello = P.tls_client_hello(key, session_id, param or host, xs, rng, clock)
        finished = P.tls_finished(key, session_id, rng)
        tls.append({"host": host, "param": param, "hello": hx(hello), "finished": hx(finished)})
    records_xs = P.XorShift128Plus(*XS_STATE)
    server_hello = P.tls_server_hello(key, session_id, P.Rng(pinned=True), clock)
    out["tls"] = {
        "key": hx(key), "session_id": hx(session_id), "cases": tls,
        "records_input": hx(pattern(5000)), "records": hx(P.tls_records(pattern(5000), records_xs)),
        "server_hello": hx(server_hello),
    }
    return out


def main():
    vectors = {
        "generator": generator_vectors(),
        "checksums": checksum_vectors(),
        "bytes_to_key": key_vectors(),
        "size_lists": size_list_vectors(),
        "protocols": protocol_vectors(),
        "udp": udp_vectors(),
        "obfs": obfs_vectors(),
    }
    with open(os.path.join(HERE, "ssr.json"), "w") as f:
        json.dump(vectors, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
