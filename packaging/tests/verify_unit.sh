#!/bin/sh
# systemd-analyze verify on the meter's unit, with ExecStart pointed at the built
# program (verify checks that it exists). Skipped (77) where systemd-analyze is missing.
set -eu
unit="$1"
program="$2"
command -v systemd-analyze >/dev/null 2>&1 || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|/usr/local/bin/tessaly|$program|" "$unit" > "$dir/tessaly@.service"
# The dedicated user need not exist on the building machine; everything else must pass.
out=$(systemd-analyze verify "$dir/tessaly@cam1.service" 2>&1) || status=$?
echo "$out"
echo "$out" | grep -v -e 'Failed to resolve user' -e "^$" | grep -q . && exit 1
exit ${status:-0}
