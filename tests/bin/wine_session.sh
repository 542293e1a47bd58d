# Sourced by the scripts that run a Windows window under Wine on Xvfb.

# Ends the script with 77 (skipped) when one of the tools is not installed,
# naming it: "{what} skipped: {tool} not found".
#   require_tools WHAT TOOL...
require_tools() {
  local what=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$what skipped: $tool not found"
      exit 77
    fi
  done
}

# Runs SCRIPT again with its arguments on an Xvfb screen of SCREEN
# (WxHxDEPTH), in process and network namespaces of its own where the
# machine allows: the program's single-instance lock is a fixed loopback
# port for the whole machine, so the run neither meets another copy of the
# program on this machine nor leaves one behind.
#   exec_on_own_xvfb SCREEN SCRIPT ARGS...
exec_on_own_xvfb() {
  local screen=$1 support
  shift
  support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)"
  if unshare --pid --fork --mount-proc --net true >/dev/null 2>&1; then
    exec "$support/isolate.sh" xvfb-run -a -s "-screen 0 $screen -nolisten tcp -noreset" "$@"
  fi
  echo "note no namespaces of its own: the machine's port 127.0.0.1:27184 must be free"
  exec xvfb-run -a -s "-screen 0 $screen -nolisten tcp -noreset" "$@"
}

# A Wine session started without a display (the console test programs before
# this) keeps a desktop that has no X driver, and every window of a later
# program in that session fails to open ("Failed to create helper window").
# This ends it, so the next session starts on the Xvfb screen.
end_wine_session() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# Polls a condition (a shell command) every 0.1 s for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local i
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  "$@"
}

# The frames a program has drawn, from the file it names in VORNA_FRAME_TIMES.
frames_drawn() {
  if [ -f "$1" ]; then awk '!/^exit/ { n++ } END { print n + 0 }' "$1"; else echo 0; fi
}
# Waits until the program has drawn N frames more than now, at most SECONDS:
# what the input or change before it needs to show, however slow frames are.
#   wait_frames FILE N SECONDS
frames_at_least() { test "$(frames_drawn "$1")" -ge "$2"; }
wait_frames() {
  wait_for "$3" frames_at_least "$1" "$(($(frames_drawn "$1") + $2))"
}

# Starts the development service on an ephemeral loopback port, its output
# in LOG; sets dev_pid, and dev_base prints its base once it listens.
#   start_devservice PROGRAM LOG
start_devservice() {
  dev_log=$2
  "$1" --port 0 2>"$dev_log" &
  dev_pid=$!
}
dev_base() { sed -n 's/^devservice: listening on \(http:[^ ]*\)$/\1/p' "$dev_log" | head -n 1; }
have_base() { test -n "$(dev_base)"; }

# Writes host_link.json at PATH from a pairing confirmed on the service at
# BASE for the account NAME, with the secret in the clear: the program
# seals it for the user when it first loads the link.
#   seed_device_link BASE PATH NAME
seed_device_link() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys, urllib.request
base, path, name = sys.argv[1], sys.argv[2], sys.argv[3]
def call(method, url, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + url, data=data, method=method, headers=headers or {})
    req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)
pair = call("POST", "/api/tarko/public/host-pair/start", {})
call("POST", "/dev/confirm-pairing", {"pair_id": pair["pair_id"], "username": name})
st = call("GET", "/api/tarko/public/host-pair/status?id=" + pair["pair_id"],
          headers={"X-Vorna-Pair-Token": pair["pair_token"]})
assert st["status"] == "ready", st
with open(path, "w") as f:
    json.dump({k: st[k] for k in ("base", "device_id", "device_secret", "username", "user_id")}, f, indent=2,
              sort_keys=True)
PY
}
