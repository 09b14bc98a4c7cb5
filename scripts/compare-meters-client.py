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


def relay_steps(lines):
    """The relay log with NO AUDIO's flash as one step. A flash pair is channel B off
    then A on (bright) or off (dark); which phase showed when the audio came back
    depends on the tick's phase, and so does whether entering the next state switches
    A off: that switch after a flash is folded into the step that follows it."""
    lines = list(lines)
    steps, i = [], 0
    while i < len(lines):
        if lines[i] == "2 off" and i + 1 < len(lines) and lines[i + 1] in ("1 on", "1 off"):
            steps.append("flash (2 off, 1 on|off)")
            i += 2
            continue
        # The missing-frames flash switches A alone on its dark phase.
        if lines[i] == "1 on" and steps and steps[-1].startswith("flash"):
            i += 1
            continue
        if lines[i] == "2 on" and steps and steps[-1].startswith("flash"):
            steps.append("2 on (1 off if it was on)")
            i += 1
            while i < len(lines) and lines[i] == "1 off":
                i += 1
            continue
        steps.append(lines[i])
        i += 1
    return steps


MASKS = [
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"), "<time>"),
    (re.compile(r"\b[0-9a-f]{32}\b"), "<run>"),
    (re.compile(r"\bpid \d+\b"), "pid <n>"),
    (re.compile(r"Tessaly meter \d{3,}"), "Tessaly meter <pid>"),
    (re.compile(r"_ms=\d+"), "_ms=<n>"),
    # Either flash may end on either phase.
    (re.compile(r"^Alert: no (source|audio)$"), "Alert: no source|no audio"),
    # Relay flashes are counted as events, and their number depends on the tick's phase.
    (re.compile(r"^<time> #\d+ "), "<time> #<n> "),
    (re.compile(r"(127\.0\.0\.1|\[::1\]):\d+"), r"\1:<port>"),
    # The first judgement after connecting may land before the first frame is measured:
    # its read-out is then -inf, a tick later the tone's level, in either build.
    (re.compile(r"(from=no_source to=ok level_dbu=)\S+"), r"\1<first read-out>"),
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
    # The two flashes (NO AUDIO: 01/02; no frames: 01/00) may end on either phase: the
    # order of the other states is what must match.
    flash = {"AM 00x00": "AM 00|01|02x00", "AM 01x00": "AM 00|01|02x00",
             "AM 02x00": "AM 00|01|02x00"}
    report("status port states (flashes folded)",
           fold(flash.get(line, line) for line in status_lines(old)),
           fold(flash.get(line, line) for line in status_lines(new)))
    report("relay log line forms", sorted(set(lines(old / "relay.log"))),
           sorted(set(lines(new / "relay.log"))))
    report("relay log (flashes as one step, folded)", fold(relay_steps(lines(old / "relay.log"))),
           fold(relay_steps(lines(new / "relay.log"))))
    a, b = (old / "last.kvx").read_bytes(), (new / "last.kvx").read_bytes()
    report(f"settings file ({len(a)} and {len(b)} bytes)", [a.hex()], [b.hex()])
    def stderr_lines(run):
        # An alert line that repeats the last one (a flash around an event line) is one.
        out, last_alert = [], None
        for line in (masked(line) for line in lines(run / "stderr")):
            if line.startswith("Alert: "):
                if line == last_alert:
                    continue
                last_alert = line
            out.append(line)
        return fold(out)

    report("standard error (times, run ids masked; flashes folded)", stderr_lines(old),
           stderr_lines(new))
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
