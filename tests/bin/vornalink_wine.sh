#!/usr/bin/env bash
# The whole Windows program under Wine on Xvfb, against the development
# service running on this side (the Linux build, on loopback):
#   - VornaLink.exe (a copy in a temporary folder, its log switched on beside
#     it) starts with its folders in a temporary tree and opens its window;
#   - a second start shows "already running" in a message box with no owner,
#     ends with exit code 0 once the box is closed, and leaves the first
#     window as it was;
#   - with a device link seeded from a confirmed pairing and always reachable
#     on in host.json, the program makes the PC reachable by itself: the
#     service sees the resume request and the development streamer that the
#     program wrote out runs under Wine (its agent.pid and its process) and
#     claims its session at the service and asks about it;
#   - closed the Windows way (WM_CLOSE), the program runs the stop on window
#     close, ends with exit code 0 and leaves no streamer behind.
#   vornalink_wine.sh VornaLink.exe DEVSERVICE OUT_DIR
# Wine 8's taskkill refuses the /T the program passes (and Wine sets
# SystemRoot itself, so no stand-in can take its place): where it does, the
# check that the stop ended the streamer is skipped with that reason, and the
# script ends the streamer itself.
# WINEPREFIX names the prefix; the script ends its Wine session when done.
# Exit 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_session.sh"

if [ "${VORNALINK_WINE_INNER:-}" != 1 ]; then
  require_tools "VornaLink.exe under Wine" xvfb-run xwininfo xdotool wine wineserver winepath python3
  end_wine_session
  export VORNALINK_WINE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  exec_on_own_xvfb 1280x1024x24 "$0" "$@"
fi

exe=$1 devservice=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
tree="$out/tree"
local_dir="$tree/LocalAppData" programdata="$tree/ProgramData" appdata="$tree/AppData"
temp_dir="$tree/Temp" profile="$tree/Profile" app="$tree/app"
mkdir -p "$local_dir" "$programdata" "$appdata" "$temp_dir" "$profile" "$app"
cp "$exe" "$app/VornaLink.exe"
data="$local_dir/Quorvex/VornaLink"
service_dir="$programdata/Quorvex/VornaHost"
log="$app/vorna_host_gui.log"

failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }

# ---- the file: a static PE32+ window program with its icon resource ---------
if command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
  headers=$(x86_64-w64-mingw32-objdump -p -h "$exe")
  if grep -q 'file format pei-x86-64' <<<"$headers" && grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"; then
    ok "VornaLink.exe is a PE32+ window program"
  else
    fail "VornaLink.exe is not a PE32+ window program"
  fi
  if grep -qiE 'DLL Name: (lib|msvcp|vcruntime)' <<<"$headers"; then
    fail "VornaLink.exe needs a runtime library: $(grep -iE 'DLL Name: (lib|msvcp|vcruntime)' <<<"$headers" | tr -s ' ' | tr '\n' ' ')"
  else
    ok "VornaLink.exe is linked statically (system libraries only)"
  fi
  if grep -q ' \.rsrc ' <<<"$headers"; then ok "VornaLink.exe carries its resources (the icon)"; else fail "VornaLink.exe has no resources"; fi
fi

dev_pid="" first="" second=""
cleanup() {
  # The Wine session first (it ends every program of the test), then the
  # service.
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$dev_pid" ]; then kill "$dev_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# ---- the development service on an ephemeral loopback port -----------------
start_devservice "$devservice" "$out/devservice.log"
if ! wait_for 30 have_base; then
  echo "FAIL the development service did not start"
  cat "$out/devservice.log"
  exit 1
fi
base=$(dev_base)

# ---- a device link from a pairing confirmed on the service ------------------
mkdir -p "$data" "$programdata/Quorvex/VornaLink"
seed_device_link "$base" "$data/host_link.json" WineUser
cat >"$programdata/Quorvex/VornaLink/host.json" <<'EOF'
{
  "allow_remote_control": true,
  "autostart": false,
  "always_reachable_for_account": true,
  "debug_log": false
}
EOF

# ---- the program's environment ----------------------------------------------
# Wine sets the profile folders (LOCALAPPDATA, ProgramData, APPDATA, TEMP,
# USERPROFILE) itself for every process it starts, whatever the Unix side
# has; a batch file sets the test's own before it starts the program, and
# hands its exit code on.
win() { winepath -w "$1" 2>/dev/null; }
launcher="$tree/run.cmd"
{
  echo "@echo off"
  echo "set \"LOCALAPPDATA=$(win "$local_dir")\""
  echo "set \"ProgramData=$(win "$programdata")\""
  echo "set \"APPDATA=$(win "$appdata")\""
  echo "set \"TEMP=$(win "$temp_dir")\""
  echo "set \"TMP=$(win "$temp_dir")\""
  echo "set \"USERPROFILE=$(win "$profile")\""
  echo "set \"TARKO_BASE_URL=$base\""
  echo "set \"VORNA_DEV_FALLBACK=1\""
  echo "set \"TARKO_HOST_GUI_LOG=1\""
  echo "\"$(win "$app/VornaLink.exe")\""
  echo "exit /b %ERRORLEVEL%"
} | sed 's/$/\r/' >"$launcher"

# Top-level X windows titled "VornaLink", one id a line.
windows() { xwininfo -root -tree 2>/dev/null | awk '$2 == "\"VornaLink\":" { print $1 }' | sort; }
window_open() { test -n "$(windows)"; }
streamers() { pgrep -f 'VornaAgent\.exe --daemon' | wc -l; }
streamer_runs() { test "$(streamers)" -ge 1; }
no_streamer() { test "$(streamers)" -eq 0; }
# Whether the service answered a POST to a path ending in $1 with 200.
answered() {
  python3 - "$base" "$1" <<'EOF'
import json, sys, urllib.request
with urllib.request.urlopen(sys.argv[1] + "/dev/requests", timeout=5) as r:
    record = json.load(r)["requests"]
ok = [q for q in record if q["method"] == "POST" and q["path"].endswith(sys.argv[2]) and q["status"] == 200]
sys.exit(0 if ok else 1)
EOF
}
requested_resume() { answered /resume; }
ended() { ! kill -0 "$1" 2>/dev/null; }
log_has() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }

# ---- the first instance -----------------------------------------------------
lock_port_taken() {
  python3 -c 'import socket,sys; s=socket.socket(); s.settimeout(1); sys.exit(0 if s.connect_ex(("127.0.0.1", 27184)) == 0 else 1)'
}
if lock_port_taken; then
  echo "FAIL 127.0.0.1:27184 is taken by another program: every start would report \"already running\""
  exit 1
fi
taskkill_tree=yes
probe=$(wine taskkill /F /IM VornaAgent.exe /T 2>&1 || true)
if grep -qi 'invalid command line option' <<<"$probe"; then
  taskkill_tree=no
fi
wine cmd /c "$(win "$launcher")" >"$out/first.log" 2>&1 &
first=$!
if wait_for 120 window_open; then
  first_window=$(windows | head -n 1)
  # 800 x 620 inside: the program's window, not a message box.
  geometry=$(xwininfo -id "$first_window")
  size="$(awk '/^ *Width:/ { print $2 }' <<<"$geometry") x $(awk '/^ *Height:/ { print $2 }' <<<"$geometry")"
  if [ "$size" = "800 x 620" ]; then
    ok "the window \"VornaLink\" opened, 800 x 620"
  else
    fail "the first window \"VornaLink\" is $size, not the program's 800 x 620"
  fi
else
  fail "the window \"VornaLink\" did not open"
  cat "$out/first.log"
  exit 1
fi
if wait_for 60 log_has " GUI start v"; then
  ok "the log beside the program has the start line"
else
  fail "no start line in $log"
fi

# ---- a second instance: the message box ---------------------------------------
# The box is a second top-level window titled "VornaLink"; Wine's window
# channel shows the text it was given.
WINEDEBUG=+win wine cmd /c "$(win "$launcher")" >"$out/second.log" 2>&1 &
second=$!
box() { windows | grep -vx "$first_window" | head -n 1; }
box_open() { test -n "$(box)"; }
if wait_for 60 box_open; then
  box_id=$(box)
  ok "a second start shows a window \"VornaLink\" beside the first"
  # debugstr_w shows the line breaks as \n.
  box_text() { grep -qF 'VornaLink is already running.\n\nCheck the taskbar / other desktop for the existing window.' "$out/second.log"; }
  if wait_for 60 box_text; then
    ok "the box says \"VornaLink is already running.\" and the hint after an empty line"
  else
    fail "the box's text is not in Wine's window trace"
    grep -i 'SetWindowText' "$out/second.log" | head -n 20 || true
  fi
  # OK, with the keyboard: focus the box and press Return.
  for _ in $(seq 20); do
    xdotool windowfocus --sync "$box_id" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Return >/dev/null 2>&1 || true
    wait_for 3 ended "$second" && break
  done
else
  fail "a second start showed no message box"
fi
rc=0
if wait_for 60 ended "$second"; then
  wait "$second" || rc=$?
  if [ "$rc" = 0 ]; then ok "the second start ended with exit code 0"; else fail "the second start ended with exit code $rc"; fi
else
  fail "the second start did not end after the box was closed"
  kill "$second" 2>/dev/null || true
fi
if kill -0 "$first" 2>/dev/null && windows | grep -qx "$first_window"; then
  ok "the first window is still there"
else
  fail "the first window went away"
fi

# ---- always reachable: the PC made reachable by itself -----------------------
if wait_for 120 requested_resume; then
  ok "the service answered a resume request"
else
  fail "no resume request reached the service"
fi
agent_pid_file="$service_dir/agent.pid"
if wait_for 60 test -s "$agent_pid_file" && wait_for 30 streamer_runs; then
  ok "the streamer runs under Wine (agent.pid $(tr -d '\r\n' <"$agent_pid_file"), $(streamers) process(es))"
else
  fail "the streamer did not start (agent.pid: $(cat "$agent_pid_file" 2>/dev/null || echo none))"
fi
# Through WinHTTP under Wine to the Linux service: its claim, then its asks.
if wait_for 60 answered /streamer/claim && wait_for 30 answered /streamer/ask; then
  ok "the streamer claimed its session at the service and asks about it"
else
  fail "the service saw no claim and ask of the streamer's"
fi
if [ -f "$data/VornaAgent.exe" ]; then
  ok "the streamer was written out into the data folder"
else
  fail "no VornaAgent.exe in the data folder"
fi
if log_has "always-reachable: auto Make reachable"; then
  ok "the log has the automatic Make reachable"
else
  fail "the log has no automatic Make reachable"
fi
if grep -q '"device_secret": "dpapi:' "$data/host_link.json"; then
  ok "the stored secret is sealed for the user"
else
  fail "the stored secret is not sealed"
fi

# ---- the close: the stop on window close ------------------------------------
wine taskkill /IM VornaLink.exe >"$out/taskkill.log" 2>&1 || true
rc=0
if wait_for 60 ended "$first"; then
  wait "$first" || rc=$?
  if [ "$rc" = 0 ]; then ok "closed by WM_CLOSE, exit code 0"; else fail "exit code $rc after WM_CLOSE"; fi
else
  fail "the window did not close on WM_CLOSE"
  cat "$out/taskkill.log"
fi
if log_has "shutdown: window closed"; then
  ok "the stop on window close ran"
else
  fail "the log has no stop on window close"
fi
if grep -q '^gui-exit v' "$data/tarko_agent_empty_stop.flag" 2>/dev/null; then
  ok "the empty-stop record names the window's exit"
else
  fail "the empty-stop record is $(cat "$data/tarko_agent_empty_stop.flag" 2>/dev/null || echo missing)"
fi
if [ "$taskkill_tree" = yes ]; then
  if wait_for 30 no_streamer; then
    ok "no streamer is left"
  else
    fail "$(streamers) streamer process(es) left after the close"
  fi
else
  if log_has "shutdown: killed agent_groups="; then
    ok "the stop ran its kills of the streamer's image names"
  else
    fail "the stop did not get to its kills"
  fi
  echo "skip no streamer left: Wine's taskkill refuses the /T of the program's taskkill /F /IM VornaAgent.exe /T (and Wine sets SystemRoot itself, so no stand-in can take its place); the script ends the streamer"
  wine taskkill /F /IM VornaAgent.exe >/dev/null 2>&1 || true
  if wait_for 30 no_streamer; then
    ok "no streamer is left after the script's own kill"
  else
    fail "$(streamers) streamer process(es) left after the script's own kill"
  fi
fi

if [ "$failed" != 0 ]; then
  echo "-- the program's log"
  cat "$log" 2>/dev/null || true
  echo "-- the service's requests"
  sed -n 's/^devservice: //p' "$out/devservice.log" | tail -n 40
fi
exit "$failed"
