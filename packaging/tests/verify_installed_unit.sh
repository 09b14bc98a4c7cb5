#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix as cmake --install does and checks the service
# unit it wrote there, unmodified: systemd-analyze verify (the program and the manual
# pages it names must exist) and the sandbox's exposure rating (at most 3.9).
# Skipped (77) where systemd-analyze is missing. Usage: verify_installed_unit.sh BUILD_DIR
set -eu
build="$1"
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIPPED: no systemd-analyze"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/usr" >/dev/null
unit_dir="$dir/usr/lib/systemd/system"
[ -f "$unit_dir/tessaly@.service" ] || { echo "no tessaly@.service installed" >&2; exit 1; }
grep -qx "ExecStart=$dir/usr/bin/tessaly --headless --meter %i" "$unit_dir/tessaly@.service" ||
    { echo "ExecStart does not name the installed program" >&2; exit 1; }
cd "$unit_dir"
# Any message at all fails, warnings included; the man check looks where this prefix put
# the pages.
status=0
out=$(MANPATH="$dir/usr/share/man" systemd-analyze verify ./tessaly@1.service 2>&1) || status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
    echo "systemd-analyze verify (status $status):" >&2
    echo "$out" >&2
    exit 1
fi
status=0
out=$(systemd-analyze security --offline=yes --threshold=39 ./tessaly@1.service 2>&1) || status=$?
echo "$out" | tail -1
if [ $status -ne 0 ]; then
    echo "$out" >&2
    echo "systemd-analyze security: the sandbox is rated above 3.9 (status $status)" >&2
    exit 1
fi
