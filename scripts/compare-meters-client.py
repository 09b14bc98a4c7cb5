#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Helper of scripts/compare-meters.
#   compare-meters-client.py HOST PORT OUT SECONDS   a status client: connects (retrying
#       for a while), keeps every byte until the meter closes or SECONDS pass.
#   compare-meters-client.py --compare OLD NEW       compares two runs' folders.
import difflib
import re
import socket
import sys
import time
from pathlib import Path


def client(host, port, out, seconds):
    if not host.startswith("127.") and host != "::1":
        sys.exit("loopback only")
    deadline = time.monotonic() + seconds
    data = b""
    sock = None
    while sock is None and time.monotonic() < deadline:
        try:
            sock = socket.create_connection((host, port), timeout=1)
        except OSError:
            time.sleep(0.1)
    if sock is not None:
        Path(out + ".connected").touch()
        sock.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                chunk = sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        sock.close()
    Path(out).write_bytes(data)


def fold(items):
    """Folds runs of a repeating pattern (period 1 to 6) into one copy."""
    items = list(items)
    changed = True
    while changed:
        changed = False
        for period in range(1, 7):
            i = 0
            while i + 2 * period <= len(items):
                if items[i:i + period] == items[i + period:i + 2 * period]:
                    del items[i + period:i + 2 * period]
                    changed = True
                else:
                    i += 1
    return items


MASKS = [
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"), "<time>"),
    (re.compile(r"\b[0-9a-f]{32}\b"), "<run>"),
    (re.compile(r"\bpid \d+\b"), "pid <n>"),
    (re.compile(r"Tessaly meter \d{3,}"), "Tessaly meter <pid>"),
    (re.compile(r"_ms=\d+"), "_ms=<n>"),
    (re.compile(r"(127\.0\.0\.1|\[::1\]):\d+"), r"\1:<port>"),
]


def masked(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def compare(old, new):
    old, new = Path(old), Path(new)
    same = True

    def report(name, a, b):
        nonlocal same
        a, b = list(a), list(b)
        if a == b:
            print(f"same: {name}")
            return
        same = False
        print(f"DIFFERENT: {name}")
        for line in difflib.unified_diff(a, b, "old", "new", lineterm=""):
            print("  " + line)

    def lines(path):
        return path.read_bytes().decode("utf-8", "replace").splitlines()

    # The status port: every distinct line byte for byte, then the order of the states
    # with NO AUDIO's two flash codes taken as one (which of them was showing when the
    # frames stopped depends on the tick's phase) and flashes folded.
    def status_lines(run):
        raw = (run / "status.bin").read_bytes().split(b"\r\n")
        return [line.decode("latin-1") for line in raw if line]

    report("status port line forms", sorted(set(status_lines(old))),
           sorted(set(status_lines(new))))
    flash = {"AM 01x00": "AM 01|02x00", "AM 02x00": "AM 01|02x00"}
    report("status port states (flashes folded)",
           fold(flash.get(line, line) for line in status_lines(old)),
           fold(flash.get(line, line) for line in status_lines(new)))
    report("relay log (flashes folded)", fold(lines(old / "relay.log")),
           fold(lines(new / "relay.log")))
    a, b = (old / "last.kvx").read_bytes(), (new / "last.kvx").read_bytes()
    report(f"settings file ({len(a)} and {len(b)} bytes)", [a.hex()], [b.hex()])
    report("standard error (times, run ids masked; flashes folded)",
           fold(masked(line) for line in lines(old / "stderr")),
           fold(masked(line) for line in lines(new / "stderr")))
    report("exit status", lines(old / "exit-status"), lines(new / "exit-status"))
    for run in (old, new):
        if not (run / "status.bin").read_bytes():
            same = False
            print(f"EMPTY: no status bytes in {run}")
    return 0 if same else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 5:
        client(sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
        sys.exit(0)
    sys.exit(__doc__ if __doc__ else "see scripts/compare-meters")
