#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A headless meter run as systemd runs a notify-type service: it reads the configuration
file the service names (TESSALY_CONF), says READY=1 once started, feeds the watchdog
while it watches a source, and says STOPPING=1 when SIGTERM ends it (status 0).
The test stands in for systemd with a datagram socket of its own.
Arguments: the meter and the tool."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from meter_home import meter_env, stop

meter, tool = sys.argv[1:3]
failures = []


def receive_until(sock, wanted, seconds, got):
    """Collects notifications into got until one equals wanted; False on time-out."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.05, end - time.monotonic()))
        try:
            data = sock.recv(4096).decode()
        except socket.timeout:
            continue
        got.extend(data.split("\n"))
        if wanted in data.split("\n"):
            return True
    return False


with tempfile.TemporaryDirectory() as tmp:
    conf = os.path.join(tmp, "service.conf")
    with open(conf, "w") as f:
        f.write("# the service's file\nthis line is not a setting\n")
    notify_path = os.path.join(tmp, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(notify_path)
    env = meter_env(tmp, TESSALY_CONF=conf, NOTIFY_SOCKET=notify_path,
                    WATCHDOG_USEC="1000000")
    env.pop("WATCHDOG_PID", None)
    sender = subprocess.Popen([tool, "send", "--name", "Notify Cam", "--video", "none",
                               "--seconds", "60"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    proc = subprocess.Popen([meter, "--headless", "--no-save", "--http", "off",
                             "--source", "notify cam"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    stderr_lines = []
    threading.Thread(target=lambda: stderr_lines.extend(proc.stderr), daemon=True).start()
    got = []
    try:
        if not receive_until(sock, "READY=1", 20, got):
            failures.append(f"no READY=1 within 20 s: {got!r}")
        # Watching the source: the capture loop turns, so the watchdog is fed (every tick
        # with an interval of 1 s).
        end = time.monotonic() + 20
        while time.monotonic() < end and not any("Notify Cam" in l and "Source:" in l
                                                 for l in stderr_lines):
            time.sleep(0.1)
        if not any("Notify Cam" in l for l in stderr_lines):
            failures.append("the meter did not take the source")
        fed = []
        receive_until(sock, "never", 3, fed)
        if fed.count("WATCHDOG=1") < 3:
            failures.append(f"watchdog fed {fed.count('WATCHDOG=1')} times in 3 s: {fed!r}")
        proc.send_signal(signal.SIGTERM)
        stopping = []
        if not receive_until(sock, "STOPPING=1", 10, stopping):
            failures.append(f"no STOPPING=1 after SIGTERM: {stopping!r}")
        status = proc.wait(timeout=15)
        if status != 0:
            failures.append(f"exit status {status}")
    finally:
        stop(proc, sender)
    # The configuration came from the file TESSALY_CONF names.
    if not any(l.startswith("tessaly: tessaly.conf:2:") for l in stderr_lines):
        failures.append(f"the named configuration file was not read: {stderr_lines!r}")

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
