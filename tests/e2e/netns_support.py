# SPDX-License-Identifier: Apache-2.0
"""What the network namespace tests share: two namespaces of the test's own joined by a
veth pair, and commands run inside them.

Traffic stays inside the namespaces; everything is removed at the end. Creating them
needs root and the ip command: without them a test is skipped (exit status 77)."""
import os
import shutil
import subprocess

SKIP = 77


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


def ns_run(namespace, *args, env=None, timeout=30):
    """A command run to its end inside a namespace, its output captured."""
    return subprocess.run(["ip", "netns", "exec", namespace, *args], capture_output=True,
                          text=True, env=env, timeout=timeout)


class VethPair:
    """Namespaces `tessaly-<a>-<pid>` and `tessaly-<b>-<pid>`, joined by a veth pair
    `<prefix><a>`/`<prefix><b>` (with the pid's last digits) whose ends take the given
    addresses (/24). `multicast` routes 224.0.0.0/4 over the pair."""

    def __init__(self, a, b, addresses_a, addresses_b, prefix="tv", multicast=False):
        suffix = str(os.getpid())
        self.ns_a, self.ns_b = "tessaly-%s-%s" % (a, suffix), "tessaly-%s-%s" % (b, suffix)
        self.veth_a, self.veth_b = prefix + a + suffix[-8:], prefix + b + suffix[-8:]
        self._sides = ((self.ns_a, self.veth_a, addresses_a),
                       (self.ns_b, self.veth_b, addresses_b))
        self._multicast = multicast

    def open(self):
        """Creates both namespaces and the pair; None when done, else the reason the test
        is skipped (already printed; nothing is left behind)."""
        if os.geteuid() != 0 or not shutil.which("ip"):
            print("SKIPPED: needs root and the ip command to create network namespaces")
            return SKIP
        try:
            self._create()
        except subprocess.CalledProcessError as e:
            self.close()
            print("SKIPPED: cannot create namespaces here: " + (e.stderr or str(e)).strip())
            return SKIP
        return None

    def _create(self):
        run("ip", "netns", "add", self.ns_a)
        run("ip", "netns", "add", self.ns_b)
        run("ip", "link", "add", self.veth_a, "type", "veth", "peer", "name", self.veth_b)
        for name, dev, addresses in self._sides:
            run("ip", "link", "set", dev, "netns", name)
        for name, dev, addresses in self._sides:
            run("ip", "netns", "exec", name, "ip", "link", "set", "lo", "up")
            for address in addresses:
                run("ip", "netns", "exec", name, "ip", "addr", "add", address + "/24", "dev", dev)
            if self._multicast:
                run("ip", "netns", "exec", name, "ip", "link", "set", dev, "multicast", "on", "up")
                run("ip", "netns", "exec", name, "ip", "route", "add", "224.0.0.0/4", "dev", dev)
            else:
                run("ip", "netns", "exec", name, "ip", "link", "set", dev, "up")

    def close(self):
        """Removes both namespaces (and with them the pair)."""
        for name in (self.ns_a, self.ns_b):
            run("ip", "netns", "delete", name, check=False)
