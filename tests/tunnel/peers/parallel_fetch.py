# Opens N connections, waits until all are up, then fetches /small on each and counts
# the answers that carry the whole file.
# Usage: parallel_fetch.py <address> <N> <size of /small>   (port 8080)
#
# A connect gets as long as the kernel's own SYN retries take (about 127 s): on a
# loaded machine a SYN may be retried before the engine takes it. A connect that
# fails breaks the barrier, so the others end at once, and the first error is printed.
import socket
import sys
import threading

from small_fetch import fetch_small

address, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
up = threading.Barrier(n)
done, errors = [], []


def one(i):
    try:
        s = socket.create_connection((address, 8080), timeout=150)
    except Exception as e:
        errors.append('connect %d: %r' % (i, e))
        up.abort()
        return
    try:
        up.wait(timeout=150)
        if fetch_small(s, size):
            done.append(i)
    except Exception as e:
        errors.append('flow %d: %r' % (i, e))


threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print('complete', len(done))
if errors:
    print('first error:', errors[0])
