#!/usr/bin/env bash
# Half-open handshake flood at full size: 2000 connections that send half a
# ClientHello against a service with maxServiceConnections = 500 (and
# maxConnections = 600 for the whole daemon) and the default
# TIMEOUThandshake of 10 seconds, while curl keeps fetching through another
# service. The end-to-end test quarvel/tests/e2e/34-handshake-limits.sh does
# the work (and the checks) with these sizes; it prints PASS or what failed,
# and here the load average beside it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
export QUARVEL_BIN=${QUARVEL_BIN:-${BENCH_BUILD:-$here/build}/quarvel/quarvel}
export FLOOD_COUNT=${FLOOD_COUNT:-2000} FLOOD_SERVICE_LIMIT=${FLOOD_SERVICE_LIMIT:-500}
export FLOOD_GLOBAL_LIMIT=${FLOOD_GLOBAL_LIMIT:-600} FLOOD_TIMEOUT=${FLOOD_TIMEOUT:-10}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
bash "$here/quarvel/tests/e2e/34-handshake-limits.sh"
echo "took $(( $(date +%s) - start )) s; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
