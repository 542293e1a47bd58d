#!/usr/bin/env bash
# Opens the real window under Xvfb with Mesa's software OpenGL once per
# screen state, saves a screenshot of each and checks its pixels and
# rectangles. The pictures stay in OUT_DIR for a person to look at.
#   window_shots.sh SHOT_PROGRAM CHECKER OUT_DIR
# Exit 77 (skipped) when xvfb-run is not installed.
set -euo pipefail
shot=$1 checker=$2 out=$3

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not found: window screenshots skipped"
  exit 77
fi

mkdir -p "$out"
export LIBGL_ALWAYS_SOFTWARE=1
failed=()
for state in first_run home_unlinked home_linked hosting hosting_one hosting_kicked hosting_small hosting_small_end \
    settings settings_up_to_date settings_newer_build settings_check_failed chip_initials chip_avatar chip_greek chip_cyrillic \
    sign_in_no_browser service_unreachable focus_ring; do
  png="$out/$state.png"
  rm -f "$png" "$png.layout"
  # A screen larger than the window, so the pointer (at the screen's
  # centre) rests outside it and nothing shows as hovered. The time limit
  # only bounds a hang: a state takes a few seconds on two quiet cores and
  # past 60 s on two busy ones.
  if ! xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" \
      timeout 300 "$shot" --state "$state" --screenshot "$png" --frames 6; then
    echo "$state: the window failed"
    failed+=("$state")
    continue
  fi
  if [ ! -s "$png" ] || [ ! -s "$png.layout" ]; then
    echo "$state: no screenshot was written"
    failed+=("$state")
    continue
  fi
  echo "== $state: picture $png"
  "$checker" "$state" "$png" "$png.layout" || failed+=("$state")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all screen states checked; pictures in $out"
