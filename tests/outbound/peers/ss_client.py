#!/usr/bin/python3
"""A Shadowsocks AEAD client (aes-128-gcm) of its own, for what ss-local cannot be made
to do: open a connection with the address header alone, send nothing more, and print
what the destination says first. Given a request, it sends it behind the header, reads
to the end and prints how many bytes it decoded and how the stream ended: "end" for a
close, "reset" for a reset (a relay that took a broken stream for a whole one says "end").

With "half-close" after the request it ends its sending side behind it, reads to the
end and prints what it decoded, then how the stream ended.

Usage: ss_client.py SERVER PORT PASSWORD TARGET-NAME TARGET-PORT [REQUEST [half-close]]
"""
import os
import socket
import struct
import sys

from peer_wire import Sealer, bytes_to_key, ss_subkey

SALT, TAG = 16, 16


def seal_chunk(sealer, payload):
    return sealer.seal(struct.pack("!H", len(payload))) + sealer.seal(payload)


def open_chunks(opener, data):
    out = b""
    while len(data) >= 2 + TAG:
        length = struct.unpack("!H", opener.open(data[:2 + TAG]))[0]
        data = data[2 + TAG:]
        out += opener.open(data[:length + TAG])
        data = data[length + TAG:]
    return out


server, port, password, name, target_port = sys.argv[1:6]
master = bytes_to_key(password.encode())
salt = os.urandom(SALT)
s = socket.create_connection((server, int(port)), timeout=10)
header = b"\x03" + bytes([len(name)]) + name.encode() + struct.pack("!H", int(target_port))
sealer = Sealer(ss_subkey(master, salt))
s.sendall(salt + seal_chunk(sealer, header))
if len(sys.argv) > 6:
    s.sendall(seal_chunk(sealer, sys.argv[6].encode().decode("unicode_escape").encode("latin-1")))
    half_close = len(sys.argv) > 7 and sys.argv[7] == "half-close"
    if half_close:
        s.shutdown(socket.SHUT_WR)
    s.settimeout(20)
    got, ending = b"", "end"
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            got += piece
    except ConnectionResetError:
        ending = "reset"
    opened = open_chunks(Sealer(ss_subkey(master, got[:SALT])), got[SALT:]) if len(got) >= SALT else b""
    if half_close:
        sys.stdout.write(opened.decode("latin-1") + ending + "\n")
        sys.exit(0)
    print(len(opened), ending)
    sys.exit(0)
s.settimeout(5)
got = b""
try:
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        got += piece
        s.settimeout(1)  # what follows the first piece comes at once
except socket.timeout:
    pass
if len(got) < SALT:
    sys.exit("no answer")
sys.stdout.write(open_chunks(Sealer(ss_subkey(master, got[:SALT])), got[SALT:]).decode("latin-1"))
