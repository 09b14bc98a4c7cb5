#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""http_allow with a meter listening beyond loopback, in two network namespaces that this
test creates: a veth pair joins namespace A (a headless meter on 0.0.0.0 with
`http_allow = 10.213.78.2/32`) and namespace B, which has two addresses. From the listed
one the status and the stream answer; from the other the connection is closed unanswered;
loopback in A is always let in. Traffic stays inside the two namespaces. Needs root and
the ip command; skipped otherwise. Argument: the meter."""
import os
import subprocess
import sys
import tempfile
import time

from meter_home import meter_env, stop
from netns_support import VethPair

METER = sys.argv[1]
ADDR_A, ALLOWED, OTHER = "10.213.78.1", "10.213.78.2", "10.213.78.3"
NET = VethPair("ha", "hb", [ADDR_A], [ALLOWED, OTHER], prefix="t")
NS_A, NS_B = NET.ns_a, NET.ns_b

# Run inside a namespace: one request from a given source address; prints the answer's
# first line, or "closed" when the server closed without answering.
ASK = r"""
import socket, sys
source, host, path = sys.argv[1:4]
s = socket.socket()
s.settimeout(5)
s.bind((source, 0))
s.connect((host, 9770))
s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
try:
    data = s.recv(4096)
except (ConnectionResetError, socket.timeout):
    data = b""
print(data.split(b"\r\n")[0].decode() if data else "closed")
"""


def ask(namespace, source, host, path):
    r = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-c", ASK, source,
                        host, path], capture_output=True, text=True, timeout=20)
    return r.stdout.strip() or r.stderr.strip()


def main():
    skip = NET.open()
    if skip is not None:
        return skip
    failures = []
    meter = None
    with tempfile.TemporaryDirectory() as tmp:
        env = meter_env(tmp)
        with open(os.path.join(tmp, "config/tessaly/tessaly.conf"), "w") as f:
            f.write(f"http_listen = 0.0.0.0\nhttp_allow = {ALLOWED}/32\n")
        try:
            meter = subprocess.Popen(["ip", "netns", "exec", NS_A, METER, "--headless",
                                      "--no-save", "--meter", "1"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 30
            while time.monotonic() < end and \
                    not ask(NS_A, "127.0.0.1", "127.0.0.1", "/status").startswith("HTTP/1.1 200"):
                time.sleep(0.3)
            cases = [
                (NS_A, "127.0.0.1", "127.0.0.1", "/status", "HTTP/1.1 200 OK"),
                (NS_B, ALLOWED, ADDR_A, "/status", "HTTP/1.1 200 OK"),
                (NS_B, ALLOWED, ADDR_A, "/wall", "HTTP/1.1 200 OK"),
                (NS_B, OTHER, ADDR_A, "/status", "closed"),
                (NS_B, OTHER, ADDR_A, "/stream", "closed"),
            ]
            for namespace, source, host, path, want in cases:
                got = ask(namespace, source, host, path)
                if got != want:
                    failures.append(f"{path} from {source}: {got!r}, want {want!r}")
        finally:
            stop(meter)
            NET.close()
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
