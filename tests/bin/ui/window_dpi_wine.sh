#!/usr/bin/env bash
# The Windows window on a scaled display: Wine at 144 DPI (its LogPixels
# setting, 150 %) in a prefix of its own, beside the ordinary prefix at 96 DPI.
#   - at 96 DPI the screens' picture is 800 x 620 pixels and passes the
#     screenshot checks as before; minimised while hosting, the window
#     draws nothing while its rules (the session-status poll) go on, and it
#     draws again once restored;
#   - at 144 DPI the same screens are 1200 x 930 pixels, drawn at 1.5 pixels
#     per point (fonts baked for it), and pass the same checks at that scale,
#     an account name in Cyrillic included;
#   - VornaLink.exe itself at 144 DPI: its window is 1200 x 930 inside, the
#     rectangles it writes to VORNA_LAYOUT_FILE are pixels (the reachability
#     card at 1.5 times its place in points), a real click (xdotool) at the
#     gear's pixels opens the settings page, and it closes with exit code 0.
#   window_dpi_wine.sh SHOT.exe CHECKER.exe VORNALINK.exe DEVSERVICE OUT_DIR
# WINEPREFIX names the ordinary prefix; the 144 DPI one is WINEPREFIX-144dpi
# (made once, its LogPixels set on every run), so the other Windows tests
# never see the setting. The pictures stay in OUT_DIR to be looked at.
# Exit 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine_session.sh"

if [ "${WINDOW_DPI_INNER:-}" != 1 ]; then
  require_tools "window at 144 DPI under Wine" xvfb-run xwininfo xwd xdotool wine wineserver winepath wineboot python3
  end_wine_session
  export WINDOW_DPI_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  exec_on_own_xvfb 1920x1200x24 "$0" "$@"
fi

shot=$1 checker=$2 exe=$3 devservice=$4 out=$5
rm -rf "$out"
mkdir -p "$out"
plain_prefix=$WINEPREFIX
dpi_prefix="$WINEPREFIX-144dpi"

failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }
win() { winepath -w "$1" 2>/dev/null; }

dev_pid=""
cleanup() {
  WINEPREFIX=$dpi_prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$plain_prefix wineserver -k >/dev/null 2>&1 || true
  if [ -n "$dev_pid" ]; then kill "$dev_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# ---- the 144 DPI prefix -------------------------------------------------------
# A copy of the ordinary prefix (no Wine session uses it now) is made far
# sooner than a new one.
if [ ! -f "$dpi_prefix/system.reg" ]; then
  rm -rf "$dpi_prefix"
  if [ -f "$plain_prefix/system.reg" ]; then
    cp -a "$plain_prefix" "$dpi_prefix"
  else
    WINEPREFIX=$dpi_prefix wineboot -i >/dev/null 2>&1 || true
  fi
fi
WINEPREFIX=$dpi_prefix wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
# The session ends so that the registry is on disk and the next one reads it.
WINEPREFIX=$dpi_prefix wineserver -w >/dev/null 2>&1 || true
if grep -q '"LogPixels"=dword:00000090' "$dpi_prefix/user.reg"; then
  ok "the 144 DPI prefix has LogPixels 144"
else
  fail "LogPixels could not be set in $dpi_prefix"
  exit 1
fi

png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%d x %d" % struct.unpack(">II", d[16:24]))' "$1"; }

# The screens in a state, at the prefix's DPI, checked at that scale.
#   screens PREFIX STATE SCALE "W x H"
screens() {
  local prefix=$1 state=$2 scale=$3 size=$4
  local png="$out/$state-$scale.png"
  rm -f "$png" "$png.layout"
  if ! WINEPREFIX=$prefix timeout 180 wine "$shot" --state "$state" --screenshot "$(win "$png")" --frames 6 \
      >"$out/$state-$scale.log" 2>&1 || [ ! -s "$png" ]; then
    fail "$state at ${scale}x: no screenshot"
    cat "$out/$state-$scale.log"
    return
  fi
  local got
  got=$(png_size "$png")
  if [ "$got" = "$size" ]; then ok "$state at ${scale}x is $size pixels"; else fail "$state at ${scale}x is $got pixels, not $size"; fi
  if WINEPREFIX=$prefix wine "$checker" "$state" "$(win "$png")" "$(win "$png.layout")" "$scale" >"$out/$state-$scale.check" 2>&1; then
    ok "$state at ${scale}x passes the screenshot checks ($(tail -n 1 "$out/$state-$scale.check"))"
  else
    fail "$state at ${scale}x fails the screenshot checks"
    grep -v '^ok' "$out/$state-$scale.check" || true
  fi
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
}

echo "-- 96 DPI: nothing changes"
screens "$plain_prefix" home_linked 1 "800 x 620"
# Minimised while hosting (the window's own iconify, which Wine carries out
# without a window manager): it draws nothing, its rules go on (the
# session-status poll every 4 s), and once restored it draws again.
echo "-- minimised under Wine"
minimised_log="$out/minimised.log"
if WINEPREFIX=$plain_prefix timeout 180 wine "$shot" --state hosting --clock real --seconds 14 \
    --minimise-after 2 --restore-after 11 >"$minimised_log" 2>&1; then
  report=$(grep '^minimised:' "$minimised_log" || true)
  read -r drawn runs polls after < <(awk '/^minimised:/ {print $2, $5, $8, $16}' "$minimised_log")
  if [ "${drawn:-}" = 0 ] && [ "${runs:-0}" -gt 0 ] && [ "${polls:-0}" -ge 2 ] && [ "${after:-0}" -gt 0 ]; then
    ok "$report"
  else
    fail "minimised under Wine: ${report:-no report}"
    cat "$minimised_log"
  fi
else
  fail "minimised under Wine: the window failed"
  cat "$minimised_log"
fi
WINEPREFIX=$plain_prefix wineserver -k >/dev/null 2>&1 || true

echo "-- 144 DPI: the same points in 1.5 times the pixels"
screens "$dpi_prefix" home_linked 1.5 "1200 x 930"
screens "$dpi_prefix" chip_cyrillic 1.5 "1200 x 930"

# ---- VornaLink.exe at 144 DPI ---------------------------------------------------
echo "-- VornaLink.exe at 144 DPI"
export WINEPREFIX=$dpi_prefix
start_devservice "$devservice" "$out/devservice.log"
if ! wait_for 30 have_base; then
  fail "the development service did not start"
  exit 1
fi
tree="$out/tree"
local_dir="$tree/LocalAppData" programdata="$tree/ProgramData" appdata="$tree/AppData"
temp_dir="$tree/Temp" profile="$tree/Profile"
data="$local_dir/Quorvex/VornaLink"
mkdir -p "$data" "$programdata" "$appdata" "$temp_dir" "$profile"
# Started from its install folder, it opens on the home screen; linked to
# a development account (a pairing confirmed on the service, its secret in
# the clear for the program to seal), it starts no sign-in of its own.
cp "$exe" "$data/VornaLink.exe"
seed_device_link "$(dev_base)" "$data/host_link.json" "Иван Петров"
layout="$out/layout.txt"
frames="$out/frame_times.txt"
launcher="$tree/run.cmd"
{
  echo "@echo off"
  echo "set \"LOCALAPPDATA=$(win "$local_dir")\""
  echo "set \"ProgramData=$(win "$programdata")\""
  echo "set \"APPDATA=$(win "$appdata")\""
  echo "set \"TEMP=$(win "$temp_dir")\""
  echo "set \"TMP=$(win "$temp_dir")\""
  echo "set \"USERPROFILE=$(win "$profile")\""
  echo "set \"TARKO_BASE_URL=$(dev_base)\""
  echo "set \"VORNA_LAYOUT_FILE=$(win "$layout")\""
  echo "set \"VORNA_FRAME_TIMES=$(win "$frames")\""
  echo "\"$(win "$data/VornaLink.exe")\""
  echo "exit /b %ERRORLEVEL%"
} | sed 's/$/\r/' >"$launcher"

wine cmd /c "$(win "$launcher")" >"$out/program.log" 2>&1 &
program=$!
window_id() { xwininfo -root -tree 2>/dev/null | awk '$2 == "\"VornaLink\":" { print $1; exit }'; }
window_open() { test -n "$(window_id)"; }
# "name x0 y0 x1 y1" of the latest frame.
rect() { [ -f "$layout" ] && awk -v n="$1" '$1 == n { print $2, $3, $4, $5 }' "$layout"; }
has_rect() { test -n "$(rect "$1")"; }
if ! wait_for 120 window_open || ! wait_for 60 has_rect reachability_card; then
  fail "VornaLink.exe did not open its window and write its layout"
  cat "$out/program.log"
  exit 1
fi
id=$(window_id)
geometry=$(xwininfo -id "$id")
size="$(awk '/^ *Width:/ { print $2 }' <<<"$geometry") x $(awk '/^ *Height:/ { print $2 }' <<<"$geometry")"
if [ "$size" = "1200 x 930" ]; then
  ok "the window is 1200 x 930 pixels inside (800 x 620 points at 150 %)"
else
  fail "the window is $size pixels inside, not 1200 x 930"
fi
card=$(rect reachability_card)
if [ "$card" = "300 537 900 909" ]; then
  ok "the layout file has the reachability card in pixels: $card"
else
  fail "the layout file has the reachability card at $card, not 300 537 900 909 (200 358 600 606 points)"
fi
if wait_for 60 has_rect chip; then
  ok "signed in: the account chip at $(rect chip) pixels"
else
  fail "no account chip: the seeded link did not sign the window in"
fi
# A second's frames on a quiet machine, so the signed-in screen is on the X
# screen.
wait_frames "$frames" 30 120 || true
cp "$layout" "$out/home-144dpi.png.layout"
xwd -silent -id "$id" -out "$out/home-144dpi.xwd"
python3 "$here/xwd_to_png.py" "$out/home-144dpi.xwd" "$out/home-144dpi.png" && rm -f "$out/home-144dpi.xwd"
echo "note the home screen at 144 DPI as the X screen shows it: $out/home-144dpi.png"
if wine "$checker" account_name "$(win "$out/home-144dpi.png")" "$(win "$out/home-144dpi.png.layout")" 1.5 \
    >"$out/home-144dpi.check" 2>&1; then
  ok "the account name (Cyrillic) in the chip is drawn in its own letters at 1.5x"
else
  fail "the account name in the chip at 1.5x"
  grep -v '^ok' "$out/home-144dpi.check" || true
fi

# A real click at the middle of the gear's pixels opens the settings page.
read -r gx0 gy0 gx1 gy1 <<<"$(rect card.gear)"
origin=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
read -r ox oy <<<"$origin"
cx=$(python3 -c "print(int($ox + ($gx0 + $gx1) / 2))")
cy=$(python3 -c "print(int($oy + ($gy0 + $gy1) / 2))")
xdotool mousemove "$cx" "$cy"
wait_frames "$frames" 5 120 || true  # the gear is hovered
xdotool click 1
if wait_for 60 has_rect settings_page; then
  page=$(rect settings_page)
  if [ "$page" = "300 210 900 720" ]; then
    ok "a click at the gear's pixels ($cx, $cy) opened the settings page, at $page pixels"
  else
    fail "the settings page is at $page, not 300 210 900 720 (200 140 600 480 points)"
  fi
else
  fail "a click at the gear's pixels ($cx, $cy) did not open the settings page"
fi

wine taskkill /IM VornaLink.exe >"$out/taskkill.log" 2>&1 || true
ended() { ! kill -0 "$program" 2>/dev/null; }
rc=0
if wait_for 60 ended; then
  wait "$program" || rc=$?
  if [ "$rc" = 0 ]; then ok "closed by WM_CLOSE, exit code 0"; else fail "exit code $rc after WM_CLOSE"; fi
else
  fail "the window did not close on WM_CLOSE"
fi
exit "$failed"
