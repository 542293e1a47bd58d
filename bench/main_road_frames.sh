#!/usr/bin/env bash
# Frame times of VornaLink.exe along the main road: the end-to-end run
# tests/e2e/e2e.py main_road (sign in, Make reachable, invite, a viewer joins
# and is removed, Make unavailable, close) with the program writing the time
# of each frame callback (VORNA_FRAME_TIMES). The first frame (the start-up,
# measured by bench/startup.sh) and the frame of the stop on window close are
# left out. Goal: no frame above 50 ms.
#   bench/main_road_frames.sh [BUILD_DIR]
# Exits 1 when the goal is missed, 77 when the run's tools are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac

for tool in xvfb-run xdotool xclip xwd chromium chromedriver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "main_road_frames: $tool not found" >&2; exit 77; }
done
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target VornaLink.exe devservice VornaAgent.exe >/dev/null
fi

# Not under /tmp: the isolated run has a /tmp of its own.
out="$build/bench_main_road"
rm -rf "$out"
mkdir -p "$out"
run=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset"
     /usr/bin/python3 "$root/tests/e2e/e2e.py" main_road --build "$build" --source "$root" --out "$out")
# In namespaces of its own where the machine allows it (fixed ports, kills by image name).
if unshare --pid --fork --mount-proc --net --kill-child true 2>/dev/null; then
  run=("$root/tests/support/isolate.sh" "$root/tests/e2e/private_tmp.sh" "$root" "$build" -- "${run[@]}")
fi
LIBGL_ALWAYS_SOFTWARE=1 "${run[@]}" >"$out/run.txt" 2>&1 || { cat "$out/run.txt"; exit 1; }

/usr/bin/python3 - "$out/main_road/frame_times.txt" <<'PY'
import statistics, sys
lines = open(sys.argv[1]).read().splitlines()
times = [float(l.split()[0]) for l in lines[1:] if l and not l.startswith("exit") and not l.endswith(" close")]
close = [float(l.split()[0]) for l in lines if l.endswith(" close")]
worst = max(times)
over = sum(1 for t in times if t > 50.0)
print("main road frames: %d, median %.1f ms, longest %.1f ms, %d above 50 ms (goal: none); "
      "first frame %s ms, the stop on window close %s ms (both left out)"
      % (len(times), statistics.median(times), worst, over, lines[0], close[0] if close else "-"))
sys.exit(0 if over == 0 else 1)
PY
