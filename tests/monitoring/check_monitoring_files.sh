#!/bin/sh
# Checks the files under docs/monitoring with promtool: the scrape configuration and the
# rules load, and the rules fire as rules_test.yml expects. Skipped without promtool.
set -eu
root=$1
if ! command -v promtool >/dev/null 2>&1; then
    echo "promtool not installed (Debian package prometheus): skipped"
    exit 77
fi
promtool check config "$root/docs/monitoring/prometheus.yml"
promtool check rules "$root/docs/monitoring/tessaly-rules.yml"
promtool test rules "$root/tests/monitoring/rules_test.yml"
