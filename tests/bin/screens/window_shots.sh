#!/usr/bin/env bash
# Opens the real window under Xvfb with Mesa's software OpenGL once per
# screen state, saves a screenshot of each and checks its pixels and
# rectangles; for four states also a picture drawn without the painted
# layers, which must be the same within their rounding. The pictures stay in
# OUT_DIR for a person to look at.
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

# The window paints the background's still parts and the shadows once into
# textures; the same states drawn whole every frame must give the same
# picture within the rounding of those textures: 2 levels of 255 where the
# vignette is composed in one, 4 where a shadow's eight layers are.
for state in home_linked hosting_small settings first_run; do
  png="$out/$state.png"
  direct="$out/$state-direct.png"
  rm -f "$direct" "$direct.layout"
  [ -s "$png" ] || continue
  if ! xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp -noreset" \
      timeout 300 "$shot" --state "$state" --screenshot "$direct" --frames 6 --background direct || [ ! -s "$direct" ]; then
    echo "$state: the window drawing the whole background failed"
    failed+=("$state-direct")
    continue
  fi
  echo "== $state: the still layers against the whole drawing ($direct)"
  "$checker" --same "$png" "$direct" 4 || failed+=("$state-direct")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all screen states checked; pictures in $out"
