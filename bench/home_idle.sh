#!/usr/bin/env bash
# Idle cost of the home screen, four windows side by side under one Xvfb with
# Mesa's software OpenGL (llvmpipe) and a window manager (jwm):
#   ours       vorna_screens_shot in the linked, idle home state with the real
#              clock, so the background moves (80 particles at 800 x 620,
#              three glows, twenty vignette rings), the home card, the account
#              chip and the reachability card, repainted every 33 ms: the
#              background's still parts and the card's shadow painted once;
#   today      the same window drawing every part every frame
#              (--background direct), as the window drew before;
#   bare       a bare Dear ImGui + GLFW loop painting the same particles,
#              glows, rings and about the same shapes at the same pace
#              (bare_home_loop), the anchor;
#   minimised  vorna_screens_shot hosting, minimised by its own iconify after
#              2 s: it draws nothing, and its rules run four times a second
#              (the session-status poll every 4 s).
# After 3 s of start-up, each one's CPU time over the next SECONDS (utime +
# stime from /proc/<pid>/stat) is taken, and its peak resident memory (VmHWM,
# start-up included) at the end.
# Goals: ours at most 15 % of one core at 27 frames a second or more, and at
# most 1.2x the bare loop's memory; minimised at most 1 % of one core, no
# frame drawn, its polls 4 s apart (within 0.5 s).
#   bench/home_idle.sh [BUILD_DIR] [SECONDS]
# The last line says "goal met" or "goal missed"; exits 1 when missed.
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
  # A screen larger than the windows, so the pointer rests outside them. In a
  # network namespace of its own where the machine allows it, so another
  # VornaLink's single-instance port is none of its business.
  run=(xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" "$0" "$build" "$seconds")
  if "$root/tests/support/isolate.sh" true >/dev/null 2>&1; then
    exec "$root/tests/support/isolate.sh" "${run[@]}"
  fi
  exec "${run[@]}"
fi

ticks=$(getconf CLK_TCK)
warmup=3
run_for=$((warmup + seconds + 5))

out=$(mktemp -d)
manager=""
cleanup() {
  if [ -n "$manager" ]; then kill "$manager" 2>/dev/null || true; fi
  rm -rf "$out"
}
trap cleanup EXIT
# Minimising needs a window manager to carry it out.
if command -v jwm >/dev/null 2>&1; then
  jwm >/dev/null 2>&1 &
  manager=$!
  sleep 0.5
fi

shot="$build/tests/vorna_screens_shot"
"$shot" --state home_linked --clock real --seconds "$run_for" 2>"$out/ours" &
ours=$!
"$shot" --state home_linked --clock real --seconds "$run_for" --background direct 2>"$out/today" &
today=$!
"$build/bench/bare_home_loop" --seconds "$run_for" 2>"$out/bare" &
bare=$!
"$shot" --state hosting --clock real --seconds "$run_for" --minimise-after 2 2>"$out/minimised" &
minimised=$!
sleep "$warmup"

# CPU ticks and peak RSS (KiB) of a running process.
source "$root/bench/lib/proc_sample.sh"
declare -A start_ticks end_ticks hwm
for p in ours today bare minimised; do read -r start_ticks[$p] _ < <(sample "${!p}"); done
sleep "$seconds"
for p in ours today bare minimised; do read -r end_ticks[$p] hwm[$p] < <(sample "${!p}"); done
wait "$ours" "$today" "$bare" "$minimised" || true

# Frames painted over the whole run (each program prints "frames: N in S s");
# the minimised one also what it did while minimised.
frames() { awk '/^frames:/ {print $2}' "$out/$1"; }
read -r min_drawn min_runs min_polls min_gap < <(awk '/^minimised:/ {print $2, $5, $8, $11}' "$out/minimised")

awk -v s="$seconds" -v t="$ticks" -v run="$run_for" \
    -v ot=$((end_ticks[ours] - start_ticks[ours])) -v oh="${hwm[ours]}" -v of="$(frames ours)" \
    -v dt=$((end_ticks[today] - start_ticks[today])) -v dh="${hwm[today]}" -v df="$(frames today)" \
    -v bt=$((end_ticks[bare] - start_ticks[bare])) -v bh="${hwm[bare]}" -v bf="$(frames bare)" \
    -v mt=$((end_ticks[minimised] - start_ticks[minimised])) -v mh="${hwm[minimised]}" \
    -v mdrawn="${min_drawn:-?}" -v mruns="${min_runs:-0}" -v mpolls="${min_polls:-0}" -v mgap="${min_gap:-0}" \
    -v wm="${manager:+jwm}" 'BEGIN {
  printf "idle home screen for %d s after start-up, under Xvfb (Mesa software GL), repaint every 33 ms\n", s
  printf "%-28s %8s %7s %14s %10s\n", "program", "cpu_s", "cpu_%", "peak_rss_MiB", "frames/s"
  ours = 100 * ot / t / s
  printf "%-28s %8.2f %7.2f %14.1f %10.1f\n", "ours (still parts once)", ot / t, ours, oh / 1024, of / run
  printf "%-28s %8.2f %7.2f %14.1f %10.1f\n", "today (every part a frame)", dt / t, 100 * dt / t / s, dh / 1024, df / run
  printf "%-28s %8.2f %7.2f %14.1f %10.1f\n", "bare_home_loop", bt / t, 100 * bt / t / s, bh / 1024, bf / run
  mini = 100 * mt / t / s
  printf "%-28s %8.2f %7.2f %14.1f %10s\n", "minimised while hosting", mt / t, mini, mh / 1024, "-"
  rss = oh / bh
  printf "ours: %.1f %% of one core (goal <= 15 %%) at %.1f frames/s (goal >= 27), %.2fx today'\''s cpu, " \
         "peak rss %.2fx the bare loop (goal <= 1.20x)\n", ours, of / run, (dt > 0 ? ot / dt : 0), rss
  met = ours <= 15 && of / run >= 27 && rss <= 1.2
  if (wm == "") {
    print "minimised: no window manager (jwm) to minimise the window: left out"
  } else {
    printf "minimised: %.2f %% of one core (goal <= 1 %%), %s frames drawn (goal 0), rules run %d times, " \
           "%d session-status polls %.2f s apart (goal 4 s)\n", mini, mdrawn, mruns, mpolls, mgap
    met = met && mini <= 1 && mdrawn == "0" && mpolls >= 2 && mgap >= 3.5 && mgap <= 4.5
  }
  print (met ? "goal met" : "goal missed")
  exit met ? 0 : 1
}'
