#!/usr/bin/env bash
# Idle cost of the home screen: our window (vorna_screens_shot in the
# linked, idle home state with the real clock, so the background moves: its
# 80 particles at 800 x 620, three glows and twenty vignette rings, the home
# card, the account chip and the reachability card, repainted every 33 ms)
# next to a bare Dear ImGui + GLFW loop painting the same particles, glows,
# rings and about the same shapes at the same pace (bare_home_loop), both
# under Xvfb with Mesa's software OpenGL. After 3 s of start-up, each one's
# CPU time over the next 20 s (utime + stime from /proc/<pid>/stat) is
# taken, and its peak resident memory (VmHWM, start-up included) at the end.
# Goal: ours uses no more CPU than the bare loop, and at most 1.2x its memory.
#   bench/home_idle.sh [BUILD_DIR] [SECONDS]
# Exits 1 when a goal is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
seconds=${2:-20}

if [ "${HOME_IDLE_INNER:-}" != 1 ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "home_idle: xvfb-run not found" >&2; exit 77; }
  # bench/run builds the bench_* programs only: build the two windows here.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target vorna_screens_shot bare_home_loop >/dev/null
  fi
  for p in "$build/tests/vorna_screens_shot" "$build/bench/bare_home_loop"; do
    [ -x "$p" ] || { echo "home_idle: $p missing; build targets vorna_screens_shot and bare_home_loop" >&2; exit 1; }
  done
  export HOME_IDLE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  # A screen larger than the windows, so the pointer rests outside both.
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" "$0" "$build" "$seconds"
fi

ticks=$(getconf CLK_TCK)
warmup=3
run_for=$((warmup + seconds + 5))

frames_dir=$(mktemp -d)
trap 'rm -rf "$frames_dir"' EXIT
"$build/tests/vorna_screens_shot" --state home_linked --clock real --seconds "$run_for" 2>"$frames_dir/ours" &
ours=$!
"$build/bench/bare_home_loop" --seconds "$run_for" 2>"$frames_dir/bare" &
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
# Frames painted over the whole run (each program prints "frames: N in S s").
ours_frames=$(awk '/^frames:/ {print $2}' "$frames_dir/ours")
bare_frames=$(awk '/^frames:/ {print $2}' "$frames_dir/bare")

awk -v s="$seconds" -v t="$ticks" -v ot="$ours_ticks" -v oh="$ours_hwm" -v bt="$bare_ticks" -v bh="$bare_hwm" \
    -v of="${ours_frames:-0}" -v bf="${bare_frames:-0}" -v run="$run_for" 'BEGIN {
  printf "idle home screen with the animated background for %d s after start-up, under Xvfb (Mesa software GL), repaint every 33 ms\n", s
  printf "%-20s %8s %7s %14s %12s\n", "program", "cpu_s", "cpu_%", "peak_rss_MiB", "frames/s"
  printf "%-20s %8.2f %7.2f %14.1f %12.1f\n", "vorna_screens_shot", ot / t, 100 * ot / t / s, oh / 1024, of / run
  printf "%-20s %8.2f %7.2f %14.1f %12.1f\n", "bare_home_loop", bt / t, 100 * bt / t / s, bh / 1024, bf / run
  cpu = (bt > 0) ? ot / bt : 0
  rss = oh / bh
  printf "ours / bare: cpu %.2fx (goal <= 1.00x), peak rss %.2fx (goal <= 1.20x)\n", cpu, rss
  exit (cpu <= 1.0 && rss <= 1.2) ? 0 : 1
}'
