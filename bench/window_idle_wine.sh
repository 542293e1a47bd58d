#!/usr/bin/env bash
# Idle cost of the Windows build's window under Wine next to the Linux
# build's same window: vorna_ui_smoke in its idle mode (the program's widgets
# repainted every 33 ms), both at once on one Xvfb screen with Mesa's
# software OpenGL. After 5 s of start-up, each one's CPU time over the next
# 20 s (utime + stime from /proc/<pid>/stat) is taken. For Wine it is given
# twice: the program's process alone, and the whole Wine session (the
# program, wineserver and Wine's own service processes of the prefix), which
# is what the window costs the machine.
# Goal: the Wine session uses at most 1.5x the Linux window's CPU; more than
# that means the Windows loop does not wait for events.
#   bench/window_idle_wine.sh [BUILD_DIR] [WIN_BUILD_DIR] [SECONDS]
# Exit 77 when the Windows build, Wine or xvfb-run is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
win_build=${2:-${VORNA_WIN_BUILD_DIR:-$root/build-win}}
seconds=${3:-20}
linux_smoke="$build/tests/vorna_ui_smoke"
win_smoke="$win_build/tests/vorna_ui_smoke.exe"

if [ "${WINDOW_IDLE_WINE_INNER:-}" != 1 ]; then
  for tool in xvfb-run wine wineserver; do
    command -v "$tool" >/dev/null 2>&1 || { echo "window_idle_wine: $tool not found" >&2; exit 77; }
  done
  [ -x "$linux_smoke" ] || { echo "window_idle_wine: $linux_smoke missing; build target vorna_ui_smoke" >&2; exit 1; }
  [ -f "$win_smoke" ] || { echo "window_idle_wine: $win_smoke missing; run scripts/test-windows first" >&2; exit 77; }
  # A fresh Wine session on the Xvfb screen (see tests/bin/ui/window_smoke_wine.sh).
  WINEPREFIX="$win_build/wineprefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$win_build/wineprefix" wineserver -w >/dev/null 2>&1 || true
  # WINEPREFIX is given to the Wine side only, so that it marks the session's
  # processes (not Xvfb or the Linux window).
  unset WINEPREFIX
  export WINDOW_IDLE_WINE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$build" "$win_build" "$seconds"
fi
prefix="$win_build/wineprefix"
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT

ticks=$(getconf CLK_TCK)
warmup=5
run_for=$((warmup + seconds + 5))

# CPU ticks of one process (0 once it is gone).
cpu_of() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  rest=${stat##*) }
  read -r -a f <<<"$rest"
  echo $(( f[11] + f[12] ))
}

# Processes of the Wine session: those whose environment names our prefix.
session_pids() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      echo "${p#/proc/}"
    fi
  done
}

# CPU ticks of the session, per process, as "pid ticks" lines.
session_sample() {
  local p
  for p in $(session_pids); do echo "$p $(cpu_of "$p") $(tr ' ' '_' <"/proc/$p/comm" 2>/dev/null || echo gone)"; done
}

"$linux_smoke" --seconds "$run_for" &
linux=$!
WINEPREFIX="$prefix" wine "$win_smoke" --seconds "$run_for" >/dev/null 2>&1 &
windows=$!
sleep "$warmup"

linux_start=$(cpu_of "$linux")
windows_start=$(cpu_of "$windows")
session_start=$(session_sample)
sleep "$seconds"
linux_end=$(cpu_of "$linux")
windows_end=$(cpu_of "$windows")
session_end=$(session_sample)
wait "$linux" "$windows" || true

# A process that appeared in the meantime counts from zero.
# Per-process breakdown of the session, largest first.
session_detail=$(awk 'NR == FNR { start[$1] = $2; next } { d = $2 - (($1 in start) ? start[$1] : 0); print d, $3 }' \
  <(echo "$session_start") <(echo "$session_end") | sort -rn | head -n 4 |
  awk -v t="$ticks" '{ printf "  %-32s %8.2f\n", $2, $1 / t }')
session_ticks=$(awk 'NR == FNR { start[$1] = $2; next } { total += $2 - (($1 in start) ? start[$1] : 0) }
  END { print total + 0 }' <(echo "$session_start") <(echo "$session_end"))

awk -v s="$seconds" -v t="$ticks" -v lt="$((linux_end - linux_start))" -v wt="$((windows_end - windows_start))" \
    -v st="$session_ticks" -v detail="$session_detail" 'BEGIN {
  printf "window idle for %d s after start-up, both on one Xvfb screen (Mesa software GL), repaint every 33 ms\n", s
  printf "%-34s %8s %7s\n", "program", "cpu_s", "cpu_%"
  printf "%-34s %8.2f %7.2f\n", "vorna_ui_smoke (Linux)", lt / t, 100 * lt / t / s
  printf "%-34s %8.2f %7.2f\n", "vorna_ui_smoke.exe (Wine process)", wt / t, 100 * wt / t / s
  printf "%-34s %8.2f %7.2f\n", "vorna_ui_smoke.exe (Wine session)", st / t, 100 * st / t / s
  process = (lt > 0) ? wt / lt : 0
  session = (lt > 0) ? st / lt : 0
  printf "%s\n", detail
  printf "wine / linux: process %.2fx, session %.2fx (goal <= 1.50x)\n", process, session
  exit (lt > 0 && session <= 1.5) ? 0 : 1
}'
