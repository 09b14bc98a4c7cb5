#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""LAN discovery between two network namespaces that this test creates.

A veth pair joins namespace A (sender side) and namespace B (receiver side). With
LAN discovery switched on in the runtime's configuration, a finder in B must see a
source published in A by multicast announcement, receive its frames, and a finder in B
with LAN discovery off must find it through a unicast query to A's address. Traffic
stays inside the two namespaces. Needs root and the ip command; skipped otherwise.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from meter_home import stop
from netns_support import VethPair, ns_run

TOOL = sys.argv[1]
ADDR_A, ADDR_B = "10.213.77.1", "10.213.77.2"
NET = VethPair("a", "b", [ADDR_A], [ADDR_B], multicast=True)
NS_A, NS_B = NET.ns_a, NET.ns_b


def side_env(folder, lan, machine):
    """Each side has its own registry folder, so only the network can join them."""
    runtime = os.path.join(folder, "run-" + machine)
    os.makedirs(runtime, mode=0o700)
    config = os.path.join(folder, machine + ".conf")
    with open(config, "w") as f:
        f.write("lan_discovery = %s\nmachine_name = %s\nannounce_interval_ms = 300\n"
                % ("on" if lan else "off", machine))
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, TESSALY_NDI_CONFIG=config)
    return env


def main():
    skip = NET.open()
    if skip is not None:
        return skip
    folder = tempfile.mkdtemp(prefix="tessaly-lan-")
    sender = None
    failures = []
    try:
        env_a = side_env(folder, True, "HOSTA")
        sender = subprocess.Popen(["ip", "netns", "exec", NS_A, TOOL, "send", "--name", "lan source",
                                   "--video", "320x180", "--seconds", "30"], env=env_a,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env_b = side_env(folder, True, "HOSTB")
        listed = ns_run(NS_B, TOOL, "list", "--wait", "3", env=env_b).stdout.splitlines()
        if "HOSTA (lan source)" not in listed:
            failures.append("multicast: listed %r" % listed)
        got = ns_run(NS_B, TOOL, "recv", "lan source", "--seconds", "3", env=env_b)
        lines = got.stdout.splitlines()
        if got.returncode != 0 or not any(l.startswith("video 320 180 UYVY 25/1") for l in lines) \
                or not any(l.startswith("audio 48000 2 1920") for l in lines):
            failures.append("multicast receive: status %d, %d lines" % (got.returncode, len(lines)))

        env_u = side_env(folder, False, "HOSTU")
        listed = ns_run(NS_B, TOOL, "list", "--wait", "3", "--extra-ips", ADDR_A, env=env_u).stdout.splitlines()
        if "HOSTA (lan source)" not in listed:
            failures.append("unicast: listed %r" % listed)
        listed = ns_run(NS_B, TOOL, "list", "--wait", "1.5", env=env_u).stdout.splitlines()
        if listed:
            failures.append("LAN discovery off still listed %r" % listed)
    finally:
        stop(sender)
        NET.close()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (4 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
