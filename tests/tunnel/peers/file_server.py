# A threaded HTTP/1.0 file server with a deep listen queue (the default of 5 would
# drop most of 500 simultaneous connections at the server, not in the engine).
# Usage: file_server.py <folder> <address>   (port 8080; each request line goes to stderr)
import http.server
import sys


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024
    daemon_threads = True


def log(self, *args):
    sys.stderr.write(self.client_address[0] + ' ' + self.requestline + '\n')
    sys.stderr.flush()


http.server.SimpleHTTPRequestHandler.log_message = log
handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=sys.argv[1], **k)
Server((sys.argv[2], 8080), handler).serve_forever()
