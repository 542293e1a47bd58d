#!/usr/bin/env bash
# Idle cost of the window: our window (vorna_ui_smoke in its idle mode, the
# program's widgets repainted every 33 ms) next to a bare Dear ImGui + GLFW
# loop drawing about the same widgets at the same pace, both under Xvfb with
# Mesa's software OpenGL. After 3 s of start-up, each one's CPU time over the
# next 20 s (utime + stime from /proc/<pid>/stat) is taken, and its peak
# resident memory (VmHWM, start-up included) at the end.
# Goal: ours uses no more CPU than the bare loop, and at most 1.2x its memory.
#   bench/window_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
seconds=${2:-20}

if [ "${WINDOW_IDLE_INNER:-}" != 1 ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "window_idle: xvfb-run not found" >&2; exit 77; }
  for p in "$build/tests/vorna_ui_smoke" "$build/bench/bare_imgui_loop"; do
    [ -x "$p" ] || { echo "window_idle: $p missing; build targets vorna_ui_smoke and bare_imgui_loop" >&2; exit 1; }
  done
  export WINDOW_IDLE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$build" "$seconds"
fi

ticks=$(getconf CLK_TCK)
warmup=3
run_for=$((warmup + seconds + 5))

"$build/tests/vorna_ui_smoke" --seconds "$run_for" &
ours=$!
"$build/bench/bare_imgui_loop" --seconds "$run_for" &
bare=$!
sleep "$warmup"

# CPU ticks and peak RSS (KiB) of a running process.
source "$root/bench/lib/proc_sample.sh"
read -r ours_start _ < <(sample "$ours")
read -r bare_start _ < <(sample "$bare")
sleep "$seconds"
read -r ours_end ours_hwm < <(sample "$ours")
read -r bare_end bare_hwm < <(sample "$bare")
ours_ticks=$((ours_end - ours_start))
bare_ticks=$((bare_end - bare_start))
wait "$ours" "$bare" || true

awk -v s="$seconds" -v t="$ticks" -v ot="$ours_ticks" -v oh="$ours_hwm" -v bt="$bare_ticks" -v bh="$bare_hwm" 'BEGIN {
  printf "window idle for %d s after start-up, under Xvfb (Mesa software GL), repaint every 33 ms\n", s
  printf "%-18s %8s %7s %14s\n", "program", "cpu_s", "cpu_%", "peak_rss_MiB"
  printf "%-18s %8.2f %7.2f %14.1f\n", "vorna_ui_smoke", ot / t, 100 * ot / t / s, oh / 1024
  printf "%-18s %8.2f %7.2f %14.1f\n", "bare_imgui_loop", bt / t, 100 * bt / t / s, bh / 1024
  cpu = (bt > 0) ? ot / bt : 0
  printf "ours / bare: cpu %.2fx (goal <= 1.00x), peak rss %.2fx (goal <= 1.20x)\n", cpu, oh / bh
}'
