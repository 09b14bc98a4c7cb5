#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The three programs' command-line conventions, run as a user runs them: usage errors
exit 2 with one line and a pointer to --help; without a display the windowed programs
exit 1 with one line instead of aborting. Arguments: the tessaly, orlith and tessaly-ndi
programs."""
import os
import subprocess
import sys

meter, display, tool = sys.argv[1:4]
TRY = {p: f"Try '{os.path.basename(p)} --help' for more information." for p in (meter, display, tool)}

# Without any display, so that a usage check that wrongly starts the window shows up as
# a "no display" failure rather than a window.
bare = {k: v for k, v in os.environ.items()
        if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}

usage_errors = [
    (meter, ["--bogus"], "tessaly: unknown option '--bogus'"),
    (meter, ["--source"], "tessaly: --source needs a value (TEXT)"),
    (meter, ["extra"], "tessaly: unexpected argument 'extra'"),
    (meter, ["--meter", "9"], "tessaly: --meter wants a number from 1 to 8, not '9'"),
    (display, ["--meter", "12"], "orlith: --meter wants a number from 1 to 8, not '12'"),
    (display, ["--connect", "nowhere"], "orlith: --connect wants HOST[:PORT], an IPv4 address "
     "and a port from 9762 to 9769, not 'nowhere'"),
    (display, ["--meter", "1", "more"], "orlith: unexpected argument 'more'"),
    (tool, [], "tessaly-ndi: which command? list, send or recv"),
    (tool, ["--bogus"], "tessaly-ndi: unknown option '--bogus'"),
    (tool, ["fetch"], "tessaly-ndi: unknown command 'fetch'"),
    (tool, ["list", "--wait", "soon"], "tessaly-ndi list: bad --wait: soon"),
    (tool, ["list", "extra"], "tessaly-ndi list: unknown option extra"),
    (tool, ["recv", "a", "b"], "tessaly-ndi recv: only one TEXT may be given"),
    (tool, ["send", "--name", "x", "--loop"], "tessaly-ndi send: --loop needs a --script"),
    (tool, ["send", "--name", "x", "--print-segments"],
     "tessaly-ndi send: --print-segments needs a --script"),
    (meter, ["--video-relay", "c"], "tessaly: --video-relay: a, b or none"),
]

failures = []


def run(program, args, env):
    return subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=30)


for program, args, first_line in usage_errors:
    r = run(program, args, bare)
    # The tool names its NDI runtime before a command reads its own options.
    lines = [l for l in r.stderr.splitlines() if not l.startswith("NDI runtime: ")]
    if r.returncode != 2 or lines != [first_line, TRY[program]] or r.stdout:
        failures.append(f"{os.path.basename(program)} {args}: status {r.returncode}, "
                        f"stderr {r.stderr!r}, stdout {r.stdout!r}")

no_display_envs = [
    ("no display variable", bare),
    ("xcb without DISPLAY", dict(bare, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="wayland-9")),
    # A display that is named but does not answer: the toolkit itself finds out.
    ("unreachable display", dict(bare, DISPLAY=":97")),
]
for program in (meter, display):
    name = os.path.basename(program)
    for what, env in no_display_envs:
        r = run(program, [], env)
        expected = f"{name}: no display: set DISPLAY, or run with --headless"
        if r.returncode != 1 or r.stderr.splitlines() != [expected]:
            failures.append(f"{name} with {what}: status {r.returncode}, stderr {r.stderr!r}")

# What only prints needs no display.
for program, args, start in [(meter, ["--version"], "tessaly "), (display, ["--help"], "Usage: orlith"),
                             (tool, ["--version"], "tessaly-ndi ")]:
    r = run(program, args, bare)
    if r.returncode != 0 or not r.stdout.startswith(start):
        failures.append(f"{program} {args}: status {r.returncode}, stdout {r.stdout!r}")

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
