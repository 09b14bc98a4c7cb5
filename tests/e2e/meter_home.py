# SPDX-License-Identifier: Apache-2.0
"""What the Python end-to-end tests share when they start the real programs: a private
home for them (runtime, configuration and state folders inside the test's temporary
folder, our own runtime and no NDI configuration, silent sound), and ending the
processes the test started."""
import os
import subprocess


def meter_env(folder, **more):
    """The environment of programs living in `folder` (its run/, config/tessaly/ and
    state/ folders are made here); `more` sets further variables. TESSALY_CONF is left
    out: the programs take config/tessaly/tessaly.conf."""
    for sub in ("run", "config/tessaly", "state"):
        os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(folder, "run"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_STATE_HOME=os.path.join(folder, "state"), TESSALY_NDI_CONFIG="/dev/null",
               TESSALY_NDI_RUNTIME="own", TESSALY_WAVE_SILENT="1")
    env.pop("TESSALY_CONF", None)
    env.update(more)
    return env


def stop(*procs, grace=10):
    """Ends processes this test started, by their own handles: SIGTERM to all that still
    run, then SIGKILL to any that has not ended within `grace` seconds."""
    running = [p for p in procs if p is not None and p.poll() is None]
    for p in running:
        p.terminate()
    for p in running:
        try:
            p.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
