# Uploads from one local port to a server that closes first, then connects from that
# port again at once; prints "reconnected" or what failed.
#   reused_port_upload.py server <address> <port> <bytes>
#   reused_port_upload.py client <address> <port> <bytes> <local port>
#
# The upload carries more than the device's clock for initial sequence numbers moves
# meanwhile (one a 64 ns), so the second SYN is numbered behind the first connection's
# end, where the engine's side of it still waits out TIME-WAIT.
import errno
import socket
import sys
import time

role, address, port, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

if role == 'server':
    l = socket.socket()
    l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind((address, port))
    l.listen(4)
    while True:
        c, _ = l.accept()
        got = 0
        while got < size:
            b = c.recv(1 << 20)
            if not b:
                break
            got += len(b)
        c.close()

local_port = int(sys.argv[5])


def connect(timeout):
    deadline = time.monotonic() + 5
    while True:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.settimeout(timeout)
        try:
            s.bind(('0.0.0.0', local_port))
            s.connect((address, port))
            return s
        except OSError as e:
            s.close()
            if e.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL) or time.monotonic() > deadline:
                raise


def until_end(s):
    while s.recv(65536):
        pass
    s.close()


sent = 0
try:
    s = connect(20)
    chunk = bytes(1 << 20)
    for _ in range(size >> 20):
        s.sendall(chunk)
        sent += 1
    until_end(s)
except Exception as e:
    print('upload: %r after %d MiB' % (e, sent))
    sys.exit(1)
# One SYN lost to the old connection costs its retransmission time (1 s); a connect
# that waits out the old connection's TIME-WAIT fails long before it ends.
started = time.monotonic()
try:
    s = connect(10)
    s.shutdown(socket.SHUT_WR)
    until_end(s)
except Exception as e:
    print('second connect after %.1f s: %r' % (time.monotonic() - started, e))
    sys.exit(1)
print('reconnected')
