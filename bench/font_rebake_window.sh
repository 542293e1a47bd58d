#!/usr/bin/env bash
# bench_font_rebake with a display: its uploads go to OpenGL textures of a
# hidden window under Xvfb (Mesa's software OpenGL), as in the real window.
#   bench/font_rebake_window.sh [BUILD_DIR]
# Exits 1 when the goal is missed, 77 when xvfb-run or the benchmark is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
program="$build/bench/bench_font_rebake"
command -v xvfb-run >/dev/null 2>&1 || { echo "font_rebake_window: xvfb-run not found" >&2; exit 77; }
[ -x "$program" ] || { echo "font_rebake_window: $program not built (bench/run builds it)" >&2; exit 77; }
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  "$program" --benchmark_filter=NONE
