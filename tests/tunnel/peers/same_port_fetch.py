# Fetches /small twice from one local port and prints "fetched 2" or the first error.
# Usage: same_port_fetch.py <address> <local port> <size of /small>   (port 8080)
#
# Each fetch reads until the server's end, so the server closes first and this side
# never waits out TIME-WAIT itself: the port is free again as soon as the close is
# acknowledged (a bind or connect that finds it still closing is tried again shortly).
import errno
import socket
import sys
import time

from small_fetch import fetch_small

address, local_port, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def connect():
    deadline = time.monotonic() + 5
    while True:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.settimeout(20)
        try:
            s.bind(('0.0.0.0', local_port))
            s.connect((address, 8080))
            return s
        except OSError as e:
            s.close()
            if e.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL) or time.monotonic() > deadline:
                raise


for attempt in (1, 2):
    try:
        whole = fetch_small(connect(), size)
    except Exception as e:
        print('fetch %d: %r' % (attempt, e))
        sys.exit(1)
    if not whole:
        print('fetch %d: not the whole file' % attempt)
        sys.exit(1)
print('fetched 2')
