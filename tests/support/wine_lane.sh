#!/usr/bin/env bash
# One lane of scripts/test-windows: takes the next test program from the
# queue until none is left and runs it under Wine (WINEPREFIX, the lane's
# own prefix), beside the other lanes.
#   wine_lane.sh BUILD_DIR QUEUE OUT_DIR
# QUEUE holds the programs' paths, one a line; QUEUE.next the number of those
# taken (under flock on QUEUE.lock). For each program NAME it writes
# OUT_DIR/NAME.wine.log, OUT_DIR/NAME.rc (its exit code, 124 when it ran past
# 1200 s) and OUT_DIR/NAME.seconds.
# With LANE_UPPER=DIR the lane runs in a mount namespace of its own (started
# by tests/support/isolate.sh, which also gives it its own loopback and
# processes) and first lays DIR over BUILD_DIR/tests: what the programs write
# beside themselves (the log, the service-mode flag) stays in the lane.
# Each lane starts its own loopback HTTP peer for the client tests
# (VORNA_TEST_PEER).
set -euo pipefail
build=$1 queue=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "${LANE_UPPER:-}" ]; then
  mkdir -p "$LANE_UPPER/upper" "$LANE_UPPER/work"
  mount -t overlay wine-lane -o "lowerdir=$build/tests,upperdir=$LANE_UPPER/upper,workdir=$LANE_UPPER/work" \
    "$build/tests"
fi

peer_file=$(mktemp -u "${TMPDIR:-/tmp}/vorna-peer.XXXXXX")
python3 "$here/../platform/http_peer.py" "$peer_file" &
peer_pid=$!
trap 'kill "$peer_pid" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true; rm -f "$peer_file"' EXIT
for _ in $(seq 600); do
  [ -s "$peer_file" ] && break
  sleep 0.1
done
if [ -s "$peer_file" ]; then
  export VORNA_TEST_PEER="$(cat "$peer_file")"
else
  echo "windows: the HTTP peer did not start; its tests skip" >&2
fi
# One Wine session for the whole lane, not one per program.
wineserver -p >/dev/null 2>&1 || true

next() {  # prints the next program, or nothing when the queue is empty
  (
    flock 9
    local taken
    taken=$(cat "$queue.next")
    sed -n "$((taken + 1))p" "$queue"
    echo $((taken + 1)) >"$queue.next"
  ) 9>"$queue.lock"
}

while exe=$(next) && [ -n "$exe" ]; do
  name=$(basename "$exe" .exe)
  started=$SECONDS
  rc=0
  # Each program must end within its time limit, which only catches a hang:
  # every tool a test runs is a Wine process start of its own, so the
  # install suite takes about 400 s on two cores and past 600 s on two busy
  # ones.
  timeout 1200 wine "$exe" --gtest_brief=1 >"$out/$name.wine.log" 2>&1 || rc=$?
  echo "$rc" >"$out/$name.rc"
  echo $((SECONDS - started)) >"$out/$name.seconds"
done
