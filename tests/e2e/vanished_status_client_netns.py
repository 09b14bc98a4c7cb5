#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A status client that vanishes while the alert state keeps changing frees its slot.

Namespace S runs a status server that sends a state line every 200 ms; namespace C
connects to it over a veth pair, reads its greeting, and then its link is set down, as
when a display loses power or its cable. The server must notice and free the slot within
60 seconds although its unacknowledged lines keep the connection busy. Traffic stays
inside the two namespaces. Needs root and the ip command; skipped otherwise.
"""
import select
import subprocess
import sys
import time

from meter_home import stop
from netns_support import VethPair, run

SERVER = sys.argv[1]
ADDR_S, ADDR_C = "10.213.78.1", "10.213.78.2"
NET = VethPair("s", "c", [ADDR_S], [ADDR_C])
NS_S, NS_C, VETH_C = NET.ns_a, NET.ns_b, NET.veth_b
LIMIT = 60

CLIENT = """
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
print("greeted" if s.recv(64) else "closed", flush=True)
time.sleep(300)
"""


def read_line(proc, deadline):
    """The next line of proc's output, or None when the deadline passes first."""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            return line.strip() if line else None
    return None


def main():
    skip = NET.open()
    if skip is not None:
        return skip
    server = client = None
    try:
        server = subprocess.Popen(["ip", "netns", "exec", NS_S, SERVER, str(LIMIT + 30)],
                                  stdout=subprocess.PIPE, text=True)
        first = read_line(server, time.monotonic() + 10)
        if not first or not first.startswith("listening "):
            print("FAILED: server did not start: %r" % first)
            return 1
        port = first.split()[1]
        client = subprocess.Popen(["ip", "netns", "exec", NS_C, sys.executable, "-c", CLIENT,
                                   ADDR_S, port], stdout=subprocess.PIPE, text=True)
        if read_line(client, time.monotonic() + 10) != "greeted":
            print("FAILED: client was not greeted")
            return 1
        if read_line(server, time.monotonic() + 5) != "clients 1":
            print("FAILED: server did not count the client")
            return 1
        run("ip", "netns", "exec", NS_C, "ip", "link", "set", VETH_C, "down")
        gone_at = time.monotonic()
        line = read_line(server, gone_at + LIMIT)
        if line != "clients 0":
            print("FAILED: slot still held %d s after the client vanished (%r)" % (LIMIT, line))
            return 1
        print("slot freed %.1f s after the client vanished" % (time.monotonic() - gone_at))
        return 0
    finally:
        for proc in (client, server):
            stop(proc)
        NET.close()


if __name__ == "__main__":
    sys.exit(main())
