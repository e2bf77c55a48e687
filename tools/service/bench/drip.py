#!/usr/bin/env python3
"""Slow clients for the load figures: COUNT connections spread over the
loopback addresses 127.0.0.2 and up (PER_ADDRESS each), each sending the start
of an upload's head and then one byte a second, until SECONDS pass.

    drip.py PORT COUNT PER_ADDRESS SECONDS

Prints how many connections it opened and how many the server had closed
by the end."""
import socket
import sys
import time

port, count, per_address, seconds = (int(a) for a in sys.argv[1:5])
connections = []
for i in range(count):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (2 + i // per_address), 0))
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(b"POST /shots/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ")
        s.setblocking(False)
        connections.append(s)
    except OSError:
        s.close()
print("opened", len(connections), flush=True)
closed = set()
end = time.time() + seconds
while time.time() < end:
    for s in connections:
        if s in closed:
            continue
        try:
            if s.recv(4096) == b"":
                closed.add(s)
                continue
        except BlockingIOError:
            pass
        except OSError:
            closed.add(s)
            continue
        try:
            s.send(b"a")
        except OSError:
            closed.add(s)
    time.sleep(1)
print("closed by the server", len(closed), flush=True)
