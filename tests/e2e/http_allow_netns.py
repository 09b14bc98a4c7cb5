#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""http_allow with a meter listening beyond loopback, in two network namespaces that this
test creates: a veth pair joins namespace A (a headless meter on 0.0.0.0 with
`http_allow = 10.213.78.2/32`) and namespace B, which has two addresses. From the listed
one the status and the stream answer; from the other the connection is closed unanswered;
loopback in A is always let in. Traffic stays inside the two namespaces. Needs root and
the ip command; skipped otherwise. Argument: the meter."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
METER = sys.argv[1]
suffix = str(os.getpid())
NS_A, NS_B = "tessaly-ha-" + suffix, "tessaly-hb-" + suffix
VETH_A, VETH_B = "tha" + suffix[-8:], "thb" + suffix[-8:]
ADDR_A, ALLOWED, OTHER = "10.213.78.1", "10.213.78.2", "10.213.78.3"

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


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


def setup():
    run("ip", "netns", "add", NS_A)
    run("ip", "netns", "add", NS_B)
    run("ip", "link", "add", VETH_A, "type", "veth", "peer", "name", VETH_B)
    run("ip", "link", "set", VETH_A, "netns", NS_A)
    run("ip", "link", "set", VETH_B, "netns", NS_B)
    for name, dev, addrs in ((NS_A, VETH_A, [ADDR_A]), (NS_B, VETH_B, [ALLOWED, OTHER])):
        run("ip", "netns", "exec", name, "ip", "link", "set", "lo", "up")
        for addr in addrs:
            run("ip", "netns", "exec", name, "ip", "addr", "add", addr + "/24", "dev", dev)
        run("ip", "netns", "exec", name, "ip", "link", "set", dev, "up")


def teardown():
    for name in (NS_A, NS_B):
        run("ip", "netns", "delete", name, check=False)


def ask(namespace, source, host, path):
    r = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-c", ASK, source,
                        host, path], capture_output=True, text=True, timeout=20)
    return r.stdout.strip() or r.stderr.strip()


def main():
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("SKIPPED: needs root and the ip command to create network namespaces")
        return SKIP
    try:
        setup()
    except subprocess.CalledProcessError as e:
        teardown()
        print("SKIPPED: cannot create namespaces here: " + (e.stderr or str(e)).strip())
        return SKIP
    failures = []
    meter = None
    with tempfile.TemporaryDirectory() as tmp:
        for sub in ("run", "config/tessaly", "state"):
            os.makedirs(os.path.join(tmp, sub), mode=0o700)
        with open(os.path.join(tmp, "config/tessaly/tessaly.conf"), "w") as f:
            f.write(f"http_listen = 0.0.0.0\nhttp_allow = {ALLOWED}/32\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_STATE_HOME=os.path.join(tmp, "state"), TESSALY_NDI_CONFIG="/dev/null",
                   TESSALY_NDI_RUNTIME="own", TESSALY_WAVE_SILENT="1")
        env.pop("TESSALY_CONF", None)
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
            if meter and meter.poll() is None:
                meter.terminate()
                try:
                    meter.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    meter.kill()
                    meter.wait()
            teardown()
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
