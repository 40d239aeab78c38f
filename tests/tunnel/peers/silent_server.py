# Accepts connections and holds them without a byte either way: a server whose
# clients wait until their own time-out. Usage: silent_server.py ADDRESS PORT
import socket
import sys

listener = socket.create_server((sys.argv[1], int(sys.argv[2])), reuse_port=True)
held = []
while True:
    held.append(listener.accept()[0])
