#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A real Prometheus server (own temporary storage, loopback only) scrapes two real
headless meters, each watching a scripted test source, and its query API follows their
alarm states: both OK, then meter 1's source falls silent while meter 2's plays on.
Exit 77 (skipped) without prometheus."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_scrape_test import free_port, get, query_states, wait_for  # noqa: E402

SKIP = 77


def main():
    meter_program, tool = sys.argv[1], sys.argv[2]
    if not shutil.which("prometheus"):
        print("prometheus not installed (Debian package prometheus): skipped")
        return SKIP
    home = tempfile.mkdtemp(prefix="tessaly-prometheus-meters-")
    env = dict(os.environ, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               TESSALY_WAVE_SILENT="1")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    procs = []

    def start(args):
        p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        procs.append(p)
        return p

    try:
        start([tool, "send", "--name", "Prom One", "--video", "64x36", "--script", "tone:-10:12,silence:60"])
        start([tool, "send", "--name", "Prom Two", "--video", "64x36", "--script", "tone:-10:80"])
        ports = [free_port(), free_port()]
        start([meter_program, "--headless", "--source", "prom one",
               "--http", f"127.0.0.1:{ports[0]}"])
        # The second meter takes number 2 once the first has its own.
        wait_for(lambda: '"meter":1' in get(f"http://127.0.0.1:{ports[0]}/status"), 20,
                 "meter 1 serving")
        start([meter_program, "--headless", "--source", "prom two",
               "--http", f"127.0.0.1:{ports[1]}"])

        web = free_port()
        config = os.path.join(home, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                    "scrape_configs:\n  - job_name: tessaly\n    static_configs:\n"
                    "      - targets: [" + ", ".join(f"'127.0.0.1:{p}'" for p in ports) + "]\n")
        start(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={home}/data",
               f"--web.listen-address=127.0.0.1:{web}", "--log.level=warn"])
        api = f"http://127.0.0.1:{web}"
        wait_for(lambda: query_states(api) == {"1": "ok", "2": "ok"} or query_states(api), 40,
                 "both meters ok")
        wait_for(lambda: query_states(api) == {"1": "no_audio", "2": "ok"} or query_states(api),
                 40, "meter 1 no_audio, meter 2 ok")
        print("prometheus followed both real meters")
        return 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
