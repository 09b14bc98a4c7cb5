#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the files under docs/monitoring: the scrape configuration and the rules load in
# promtool, the rules fire as rules_test.yml expects, and Alertmanager's amtool accepts
# the example configuration. Skipped without promtool or amtool.
set -eu
root=$1
for tool in promtool amtool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not installed (Debian packages prometheus, prometheus-alertmanager): skipped"
        exit 77
    fi
done
promtool check config "$root/docs/monitoring/prometheus.yml"
promtool check rules "$root/docs/monitoring/tessaly-rules.yml"
promtool test rules "$root/tests/monitoring/rules_test.yml"
amtool check-config "$root/docs/monitoring/alertmanager.yml"
