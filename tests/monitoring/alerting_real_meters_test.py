#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Real headless meters on test sources, scraped by a real Prometheus that evaluates the
shipped alerting rules and sends to a real Alertmanager with the shipped example routing,
whose webhook is a receiver in this script. Everything on loopback, in temporary folders,
started and ended here (never as services). Checks, with the timings printed:

- a meter killed (SIGKILL) during NO AUDIO: no "resolved" for its NO AUDIO, and
  TessalyMeterDown pages;
- HIGH AUDIO pages; a meter whose source is never found pages; a source withdrawn pages
  as lost; a meter whose audio comes back gets "resolved";
- nothing else pages: not the meters with good audio, not a configured port without a
  meter;
- a real meter's metrics pass `promtool check metrics`.

The rules are the shipped ones, with two test settings: 1 s scrapes and evaluations, and
TessalyNoSource's `for:` shortened from 2 minutes. Exit 77 (skipped) without prometheus
or prometheus-alertmanager."""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_scrape_test import free_port, get, wait_for  # noqa: E402

SKIP = 77
NO_SOURCE_FOR = "20s"
VIDEO = ["--video", "160x90", "--fps", "5/1"]


class Webhook:
    """Alertmanager's receiver: every alert of every notification, with its arrival."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []  # (monotonic time, status, alertname, instance, summary)
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                now = time.monotonic()
                with outer.lock:
                    for a in json.loads(body).get("alerts", []):
                        labels = a.get("labels", {})
                        outer.seen.append((now, a.get("status"), labels.get("alertname"),
                                           labels.get("instance"),
                                           a.get("annotations", {}).get("summary", "")))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def first(self, status, alertname, instance, after=0.0):
        with self.lock:
            for t, s, name, inst, summary in self.seen:
                if t >= after and (s, name, inst) == (status, alertname, instance):
                    return t, summary
        return None

    def all(self):
        with self.lock:
            return list(self.seen)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class StatePoller:
    """Each meter's alarm states as its own /status tells them, with when each began."""

    def __init__(self, ports):
        self.ports = ports
        self.changes = {name: [] for name in ports}  # name: [(monotonic time, state)]
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            for name, port in list(self.ports.items()):
                try:
                    state = json.loads(get(f"http://127.0.0.1:{port}/status", 1))["alert"]["state"]
                except (OSError, ValueError, KeyError):
                    continue
                seen = self.changes[name]
                if not seen or seen[-1][1] != state:
                    seen.append((time.monotonic(), state))
            time.sleep(0.2)

    def began(self, name, state, after=0.0):
        """When the meter first entered state after the given time; None if it did not."""
        return next((t for t, s in self.changes[name] if s == state and t >= after), None)

    def stop(self):
        self.running = False
        self.thread.join()


def test_rules(shipped):
    """The shipped rules with TessalyNoSource's `for:` shortened."""
    with open(shipped) as f:
        text = f.read()
    changed, n = re.subn(r"(- alert: TessalyNoSource\n(?:.*\n)*?\s+for: )2m\n",
                         rf"\g<1>{NO_SOURCE_FOR}\n", text)
    if n != 1:
        raise RuntimeError("TessalyNoSource's for: not found in the shipped rules")
    return changed


def test_alertmanager_config(shipped, webhook_url):
    """The shipped routing, sending to this script's receiver without waiting."""
    with open(shipped) as f:
        text = f.read()
    text, urls = re.subn(r"url: \S+", f"url: {webhook_url}", text)
    text, waits = re.subn(r"group_wait: \S+", "group_wait: 1s", text)
    text, intervals = re.subn(r"group_interval: \S+", "group_interval: 1s", text)
    if (urls, waits, intervals) != (1, 1, 1):
        raise RuntimeError("the shipped Alertmanager example changed shape")
    return text


def main():
    meter_program, tool, rules_file, am_example = sys.argv[1:5]
    for program in ("prometheus", "promtool", "prometheus-alertmanager"):
        if not shutil.which(program):
            print(f"{program} not installed (Debian package of that name): skipped")
            return SKIP
    home = tempfile.mkdtemp(prefix="tessaly-alerting-")
    env = dict(os.environ, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               TESSALY_WAVE_SILENT="1")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    procs = []
    webhook = Webhook()
    poller = None
    t0 = time.monotonic()

    def start(args, log):
        p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(home, log), "w"))
        procs.append(p)
        return p

    # name: (what the meter watches, the source's script or None for no source)
    meters = {
        "kill": ("alert kill", "tone:-10:6,silence:300"),
        "loud": ("alert loud", "tone:-10:6,tone:18:300"),
        "back": ("alert back", "tone:-10:6,silence:30,tone:-10:300"),
        "nowhere": ("alert nowhere", None),
        "good1": ("alert good one", "tone:-10:300"),
        "good2": ("alert good two", "tone:-10:300"),
        "good3": ("alert good three", "tone:-10:300"),
        "gone": ("alert gone", "tone:-10:6,gone:60,tone:-10:300"),
    }
    try:
        ports, meter_procs = {}, {}
        for number, (name, (wanted, _)) in enumerate(meters.items(), start=1):
            ports[name] = free_port()
            meter_procs[name] = start([meter_program, "--headless", "--source", wanted,
                                       "--http", f"127.0.0.1:{ports[name]}"], f"meter-{name}.log")
            # One at a time: each takes the lowest free number once the previous has its own.
            wait_for(lambda: f'"meter":{number}' in get(f"http://127.0.0.1:{ports[name]}/status"),
                     30, f"meter {name} serving as number {number}")
        empty_port = free_port()
        # A real meter's metrics, process_* and the identity series included, pass the
        # format's own checker.
        text = get(f"http://127.0.0.1:{ports['nowhere']}/metrics")
        check = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                               capture_output=True)
        if check.returncode != 0 or "tessaly_meter_info{" not in text:
            raise AssertionError(f"promtool check metrics: {check.stdout}{check.stderr}\n{text}")

        am_port, prom_port = free_port(), free_port()
        with open(os.path.join(home, "alertmanager.yml"), "w") as f:
            f.write(test_alertmanager_config(
                am_example, f"http://127.0.0.1:{webhook.port}/tessaly-alerts"))
        start(["prometheus-alertmanager", f"--config.file={home}/alertmanager.yml",
               f"--storage.path={home}/am", f"--web.listen-address=127.0.0.1:{am_port}",
               "--cluster.listen-address=", "--log.level=warn"], "alertmanager.log")
        with open(os.path.join(home, "tessaly-rules.yml"), "w") as f:
            f.write(test_rules(rules_file))
        targets = [f"'127.0.0.1:{p}'" for p in ports.values()] + [f"'127.0.0.1:{empty_port}'"]
        with open(os.path.join(home, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                    "  evaluation_interval: 1s\n"
                    "rule_files: [tessaly-rules.yml]\n"
                    "alerting:\n  alertmanagers:\n    - static_configs:\n"
                    f"        - targets: ['127.0.0.1:{am_port}']\n"
                    "scrape_configs:\n  - job_name: tessaly\n    static_configs:\n"
                    f"      - targets: [{', '.join(targets)}]\n")
        start(["prometheus", f"--config.file={home}/prometheus.yml",
               f"--storage.tsdb.path={home}/data", f"--web.listen-address=127.0.0.1:{prom_port}",
               "--log.level=warn"], "prometheus.log")
        # Both answer 200 once ready (an error status raises, and wait_for tries again).
        for port, what in ((am_port, "alertmanager"), (prom_port, "prometheus")):
            wait_for(lambda: get(f"http://127.0.0.1:{port}/-/ready") is not None, 30,
                     f"{what} ready")

        # The sources start together: their scripts share one clock.
        for name, (wanted, script) in meters.items():
            if script:
                start([tool, "send", "--name", wanted.title(), "--script", script] + VIDEO,
                      f"source-{name}.log")
        t0 = time.monotonic()
        poller = StatePoller(dict(ports))
        inst = {name: f"127.0.0.1:{port}" for name, port in ports.items()}

        def arrived(status, alert, name, limit, after=0.0):
            found = []
            wait_for(lambda: bool(found.append(webhook.first(status, alert, inst[name], after))
                                  or found[-1]), limit, f"{status} {alert} for {name}")
            return found[-1]

        # Killed while silent: NO AUDIO must not turn "resolved" before the meter is paged
        # as down, nor for some seconds after.
        _, summary = arrived("firing", "TessalyNoAudio", "kill", 60)
        # The source's full name: "MACHINE (Alert Kill)".
        if not (summary.startswith(f"NO AUDIO on meter 1 at {inst['kill']} (")
                and summary.endswith(" (Alert Kill))")):
            raise AssertionError(f"NO AUDIO summary without the source: {summary!r}")
        meter_procs["kill"].kill()
        meter_procs["kill"].wait()
        del poller.ports["kill"]
        t_kill = time.monotonic()
        t_down, _ = arrived("firing", "TessalyMeterDown", "kill", 60, t_kill)
        time.sleep(5)
        resolved = webhook.first("resolved", "TessalyNoAudio", inst["kill"])
        if resolved:
            raise AssertionError(f"NO AUDIO resolved {resolved[0] - t_kill:.1f} s after the kill")

        t_high_page, _ = arrived("firing", "TessalyHighAudio", "loud", 60)
        _, summary = arrived("firing", "TessalyNoSource", "nowhere", 60)
        if 'none matching "alert nowhere"' not in summary:
            raise AssertionError(f"no source summary: {summary!r}")
        arrived("firing", "TessalySourceLost", "gone", 60)
        t_back_page, _ = arrived("firing", "TessalyNoAudio", "back", 60)
        t_back_resolved, _ = arrived("resolved", "TessalyNoAudio", "back", 90, t_back_page)
        resolved = webhook.first("resolved", "TessalyNoAudio", inst["kill"])
        if resolved:
            raise AssertionError(f"NO AUDIO resolved {resolved[0] - t_kill:.1f} s after the kill")

        # Only these pages came: nothing for good audio, nothing for the empty port. A
        # withdrawn source may also page as NO AUDIO or no source: both are true.
        paged = {(name, i) for _, s, name, i, _ in webhook.all() if s == "firing"}
        paged -= {("TessalyNoAudio", inst["gone"]), ("TessalyNoSource", inst["gone"])}
        expected = {("TessalyNoAudio", inst["kill"]), ("TessalyMeterDown", inst["kill"]),
                    ("TessalyHighAudio", inst["loud"]), ("TessalyNoSource", inst["nowhere"]),
                    ("TessalyNoAudio", inst["back"]), ("TessalySourceLost", inst["gone"])}
        if paged != expected:
            raise AssertionError(f"pages: {sorted(paged - expected)} unexpected, "
                                 f"{sorted(expected - paged)} missing")

        high_seen = poller.began("loud", "high_audio")
        back_silent = poller.began("back", "no_audio")
        back_ok = poller.began("back", "ok", back_silent or 0.0) if back_silent else None
        print(f"kill -9 during NO AUDIO -> TessalyMeterDown page: {t_down - t_kill:.1f} s; "
              f"NO AUDIO not resolved (watched {time.monotonic() - t_kill:.0f} s after the kill)")
        if high_seen:
            print(f"HIGH AUDIO on the meter -> page: {t_high_page - high_seen:.1f} s")
        if back_silent:
            print(f"NO AUDIO on the meter -> page: {t_back_page - back_silent:.1f} s")
        if back_ok:
            print(f"audio back on the meter -> resolved: {t_back_resolved - back_ok:.1f} s")
        print(f"whole scenario: {time.monotonic() - t0:.0f} s after the sources started")
        return 0
    except AssertionError:
        for t, s, name, i, summary in webhook.all():
            print(f"  +{t - t0:6.1f} s {s} {name} {i} {summary}")
        for log in sorted(os.listdir(home)):
            if log.endswith(".log"):
                with open(os.path.join(home, log), errors="replace") as f:
                    tail = f.read()[-1500:]
                if tail.strip():
                    print(f"--- {log}\n{tail}")
        raise
    finally:
        if poller:
            poller.stop()
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        webhook.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
