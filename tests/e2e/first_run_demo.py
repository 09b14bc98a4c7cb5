#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The first run as ./run starts it (scripts/demo), headless: within 40 s the meter goes
through OK, LOW and NO AUDIO on its status port, the display follows it, and ending the
meter ends the demo source and the display.
Arguments: the demo script and the folder with the programs."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

demo, bin_dir = sys.argv[1:3]
failures = []

with tempfile.TemporaryDirectory() as tmp:
    for sub in ("run", "config"):
        os.makedirs(os.path.join(tmp, sub), mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
               XDG_CONFIG_HOME=os.path.join(tmp, "config"), TESSALY_NDI_CONFIG="/dev/null",
               TESSALY_WAVE_SILENT="1", QT_QPA_PLATFORM="offscreen", ORLITH_LOG_STATES="1")
    proc = subprocess.Popen([demo, bin_dir], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    stderr_lines = []
    threading.Thread(target=lambda: stderr_lines.extend(proc.stderr), daemon=True).start()
    try:
        started = time.monotonic()
        lines = [proc.stdout.readline().rstrip("\n") for _ in range(3)]
        match = re.search(r"following meter (\d)", lines[1])
        if len(lines) != 3 or not lines[0].startswith("Started the demo source") \
                or not match or "run the meter alone" not in lines[2]:
            raise SystemExit(f"FAIL: the three lines are {lines!r}")
        port = 9770 - int(match.group(1))

        # The demo's pids, to see them end: the script's children (once they have
        # become the programs: a child starts as a copy of the shell).
        names = {}
        for _ in range(50):
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                children = [int(p) for p in f.read().split()]
            names = {}
            for pid in children:
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        names[pid] = f.read().strip()
                except FileNotFoundError:
                    pass
            if sorted(names.values()) == ["orlith", "tessaly", "tessaly-ndi"]:
                break
            time.sleep(0.1)
        meter = [p for p, n in names.items() if n == "tessaly"]
        if sorted(names.values()) != ["orlith", "tessaly", "tessaly-ndi"] or len(meter) != 1:
            raise SystemExit(f"FAIL: the demo started {names}")

        seen = set()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.settimeout(1)
            buffer = b""
            def all_seen():
                return {4, 3} <= seen and bool(seen & {1, 2})  # 1 and 2: NO AUDIO flashing
            while time.monotonic() - started < 40 and not all_seen():
                try:
                    data = s.recv(4096)
                except socket.timeout:
                    continue
                if not data:
                    break
                buffer += data
                seen |= {int(c) for c in re.findall(rb"AM (\d\d)x00", buffer)}
        for codes, what in (({4}, "OK"), ({3}, "LOW"), ({1, 2}, "NO AUDIO")):
            if not codes & seen:
                failures.append(f"the meter never showed {what} within 40 s (saw {sorted(seen)})")
        # The display hears of each change a moment after the status clients.
        deadline = time.monotonic() + 5
        while True:
            shown = {int(c) for c in re.findall(r"^state: (\d)", "".join(stderr_lines), re.M)}
            if ({4, 3} <= shown and shown & {1, 2}) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if not {4, 3} <= shown or not shown & {1, 2}:
            failures.append(f"the display showed only {sorted(shown)}")

        os.kill(meter[0], signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            failures.append("the demo did not end with the meter")
        for pid, name in names.items():
            if os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
                failures.append(f"{name} ({pid}) still runs after the meter ended")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
