#!/usr/bin/env bash
# One lane of scripts/test-windows: takes the next test program from the
# queue until none is left and runs it under Wine (WINEPREFIX, the lane's
# own prefix), beside the other lanes.
#   wine_lane.sh BUILD_DIR QUEUE OUT_DIR
# QUEUE holds a line for each run: the part, the number of parts and the
# program's path ("0 1 PATH" for a whole program; a long one is split into
# parts, which the lanes run side by side); QUEUE.next the number of lines
# taken (under flock on QUEUE.lock). Lines may be added while the lanes run
# (under the same lock); a lane ends when the queue is empty and
# QUEUE.closed exists. For each part of program NAME it writes
# OUT_DIR/NAME.PART.wine.log, OUT_DIR/NAME.PART.rc (its exit code, 124 when
# it ran past 1200 s) and OUT_DIR/NAME.PART.seconds.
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

take() {  # under the queue's lock: prints the next line, "end" when the queue is closed and empty, else nothing
  (
    flock 9
    # Closed before the read: whatever was added before the close is seen.
    local closed=0 taken line
    [ -e "$queue.closed" ] && closed=1
    taken=$(cat "$queue.next")
    line=$(sed -n "$((taken + 1))p" "$queue")
    if [ -n "$line" ]; then
      echo $((taken + 1)) >"$queue.next"
      echo "$line"
    elif [ "$closed" = 1 ]; then
      echo end
    fi
  ) 9>"$queue.lock"
}

# A part of a program as a GoogleTest filter: every PARTS-th of its tests
# from the PART-th on, as it lists them. A filter, not GoogleTest's sharding
# variables: those would reach the test programs the tests start as children
# of their own, and shard them too. A program that lists nothing runs whole
# in its first part.
part_filter() {  # exe part parts
  local tests
  tests=$(timeout 300 wine "$1" --gtest_list_tests 2>/dev/null | tr -d '\r' |
    awk -v part="$2" -v parts="$3" '
      /^[^ ]/ { suite = ($1 ~ /\.$/) ? $1 : ""; next }
      /^  [^ ]/ && suite != "" { if (n++ % parts == part) printf "%s%s%s", (k++ ? ":" : ""), suite, $1 }' || true)
  if [ -n "$tests" ]; then
    echo "$tests"
  elif [ "$2" = 0 ]; then
    echo "*"
  else
    echo "-*"
  fi
}

next() {  # prints the next run, waiting while the queue is open; nothing once it is closed and empty
  local line
  while :; do
    line=$(take)
    case "$line" in
      end) return ;;
      "") sleep 1 ;;
      *) echo "$line"; return ;;
    esac
  done
}

while line=$(next) && [ -n "$line" ]; do
  read -r part parts exe <<<"$line"
  key="$(basename "$exe" .exe).$part"
  started=$SECONDS
  rc=0
  # Each program must end within its time limit, which only catches a hang:
  # every tool a test runs is a Wine process start of its own, so the
  # install suite takes about 400 s on two cores and past 600 s on two busy
  # ones.
  filter=()
  [ "$parts" -gt 1 ] && filter=("--gtest_filter=$(part_filter "$exe" "$part" "$parts")")
  timeout 1200 wine "$exe" --gtest_brief=1 "${filter[@]}" >"$out/$key.wine.log" 2>&1 || rc=$?
  echo "$rc" >"$out/$key.rc"
  echo $((SECONDS - started)) >"$out/$key.seconds"
done
