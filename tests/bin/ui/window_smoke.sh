#!/usr/bin/env bash
# Opens the real window under Xvfb with Mesa's software OpenGL, saves a
# screenshot after a few frames and checks its pixels.
#   window_smoke.sh SMOKE_PROGRAM CHECKER OUT_DIR
# Exit 77 (skipped) when xvfb-run is not installed.
set -euo pipefail
smoke=$1 checker=$2 out=$3

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not found: window smoke test skipped"
  exit 77
fi

mkdir -p "$out"
shot="$out/window.png"
rm -f "$shot" "$shot.layout"
export LIBGL_ALWAYS_SOFTWARE=1
# A screen larger than the window, so the pointer (at the screen's centre)
# rests off the widgets. The time limit only bounds a hang.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  timeout 300 "$smoke" --screenshot "$shot" --frames 6
if [ ! -s "$shot" ] || [ ! -s "$shot.layout" ]; then
  echo "no screenshot was written"
  exit 1
fi
"$checker" "$shot" "$shot.layout"
