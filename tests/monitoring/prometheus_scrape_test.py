#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Scrapes stand-in meters from outside: `promtool check metrics` accepts their metrics
text, and a real Prometheus server (own temporary storage, loopback only) scrapes two of
them and its query API follows each meter's alarm state as it changes. Exit 77 (skipped)
without promtool or prometheus."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class Fixture:
    def __init__(self, program, meter):
        self.proc = subprocess.Popen([program, str(meter)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise RuntimeError("fixture did not start")
        self.port = int(line[1])

    def code(self, code):
        self.proc.stdin.write(f"code {code}\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def query(api, expr):
    """The instant vector Prometheus answers for expr."""
    q = urllib.parse.quote(expr)
    return json.loads(get(f"{api}/api/v1/query?query={q}"))["data"]["result"]


def query_states(api):
    """{meter: state} for the states Prometheus sees as current."""
    return {r["metric"]["meter"]: r["metric"]["state"]
            for r in query(api, "tessaly_alarm_state == 1")}


def wait_for(predicate, limit, what):
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        try:
            last = predicate()
            if last is True:
                return
        except OSError as e:
            last = e
        time.sleep(0.5)
    raise AssertionError(f"{what}: last seen {last!r}")


def main():
    fixture_program = sys.argv[1]
    if not shutil.which("promtool"):
        print("promtool not installed (Debian package prometheus): skipped")
        return SKIP
    meters = [Fixture(fixture_program, 1), Fixture(fixture_program, 2)]
    prometheus = None
    storage = tempfile.mkdtemp(prefix="tessaly-prometheus-")
    try:
        text = get(f"http://127.0.0.1:{meters[0].port}/metrics")
        check = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                               capture_output=True)
        if check.returncode != 0:
            print(check.stdout, check.stderr)
            return 1
        print("promtool check metrics: accepted")

        if not shutil.which("prometheus"):
            print("prometheus not installed: the scrape part is skipped")
            return 0
        web = free_port()
        config = os.path.join(storage, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                    "scrape_configs:\n  - job_name: tessaly\n    static_configs:\n"
                    "      - targets: [" +
                    ", ".join(f"'127.0.0.1:{m.port}'" for m in meters) + "]\n")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={storage}/data",
             f"--web.listen-address=127.0.0.1:{web}", "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        api = f"http://127.0.0.1:{web}"

        # Both fixtures start in "ok"; then meter 1 loses its audio, and meter 2 goes high.
        wait_for(lambda: query_states(api) == {"1": "ok", "2": "ok"} or query_states(api),
                 60, "both meters ok")
        meters[0].code(2)
        meters[0].code(1)  # the flash keeps it no_audio
        meters[1].code(5)
        wait_for(lambda: query_states(api) == {"1": "no_audio", "2": "high_audio"} or query_states(api),
                 30, "meter 1 no_audio, meter 2 high_audio")
        meters[0].code(4)
        wait_for(lambda: query_states(api).get("1") == "ok" or query_states(api), 30,
                 "meter 1 back to ok")
        print("prometheus followed both meters")

        # The fixtures' source names are hostile: each stays one label value of the one
        # identity series, exactly as sent, and injects no series of its own.
        sources = {r["metric"]["meter"]: r["metric"]["source"]
                   for r in query(api, "tessaly_meter_info")}
        want = {str(n): f'FIXTURE (Meter {n}) "}} 1\nfake_series 1\r\x1b[2J\\'
                for n in (1, 2)}
        if sources != want:
            print(f"tessaly_meter_info sources: {sources!r}, expected {want!r}")
            return 1
        stray = query(api, 'fake_series or {source!="", __name__!="tessaly_meter_info"}')
        if stray:
            print(f"series that should not exist: {stray!r}")
            return 1
        print("hostile source names stayed label values")
        return 0
    finally:
        if prometheus:
            prometheus.terminate()
            try:
                prometheus.wait(timeout=15)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
        for m in meters:
            m.stop()
        shutil.rmtree(storage, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
