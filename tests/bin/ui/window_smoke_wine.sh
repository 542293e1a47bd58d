#!/usr/bin/env bash
# The Windows build's window under Wine on Xvfb, with Mesa's software OpenGL
# behind Wine's WGL (Wine draws through the X server's GLX):
#   - the window appears on the X screen titled "VornaLink", 800 x 620 inside;
#   - its own PNG of the framebuffer and an xwd capture of the window on the
#     screen both pass the screenshot checker (run under Wine as well);
#   - closed the Windows way (WM_CLOSE, which taskkill without /F sends), the
#     program ends with exit code 0.
#   window_smoke_wine.sh SMOKE.exe CHECKER.exe OUT_DIR
# WINEPREFIX names the prefix. Exit 77 (skipped) when xvfb-run, xwininfo or
# xwd is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine_session.sh"

if [ "${WINDOW_SMOKE_INNER:-}" != 1 ]; then
  require_tools "window smoke under Wine" xvfb-run xwininfo xwd wine wineserver
  end_wine_session
  export WINDOW_SMOKE_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  # A screen larger than the window, so the pointer (at the screen's centre)
  # rests off the widgets.
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi

smoke=$1 checker=$2 out=$3
mkdir -p "$out"
shot="$out/window.png"
screen_shot="$out/screen.png"
rm -f "$shot" "$shot.layout" "$out/screen.xwd" "$screen_shot"
# Nothing of this session may outlive the X server it draws on.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

win_path() { winepath -w "$1" 2>/dev/null; }

# Screenshot at the sixth frame; the window then stays open (the time is only
# an upper bound: the script closes it).
wine "$smoke" --screenshot "$(win_path "$shot")" --frames 6 --seconds 300 >"$out/smoke.log" 2>&1 &
pid=$!

# The top-level X window Wine made for the program's window, by its title.
window_id() {
  xwininfo -root -tree 2>/dev/null | awk '$2 == "\"VornaLink\":" { print $1; exit }'
}

id=""
for _ in $(seq 1200); do  # at most two minutes
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  id=$(window_id)
  if [ -n "$id" ] && [ -s "$shot.layout" ] && [ -s "$shot" ]; then break; fi
  sleep 0.1
done
if [ -z "$id" ] || [ ! -s "$shot" ]; then
  echo "FAIL the window did not open with the title VornaLink and write its screenshot"
  cat "$out/smoke.log"
  xwininfo -root -tree 2>/dev/null | head -n 20 || true
  kill "$pid" 2>/dev/null || true
  exit 1
fi

failed=0
geometry=$(xwininfo -id "$id")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
state=$(awk -F': *' '/Map State/ { print $2 }' <<<"$geometry")
if [ "$width" = 800 ] && [ "$height" = 620 ] && [ "$state" = IsViewable ]; then
  echo "ok   window \"VornaLink\" on the X screen, 800 x 620, viewable"
else
  echo "FAIL window \"VornaLink\" on the X screen is ${width} x ${height}, ${state} (want 800 x 620, viewable)"
  failed=1
fi

xwd -silent -id "$id" -out "$out/screen.xwd"

# WM_CLOSE to the program's windows: the toolkit's close request.
wine taskkill /IM "$(basename "$smoke")" >"$out/taskkill.log" 2>&1 || true
rc=0
for _ in $(seq 600); do  # at most a minute
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL the window did not close on WM_CLOSE"
  cat "$out/taskkill.log"
  kill "$pid" 2>/dev/null || true
  failed=1
else
  wait "$pid" || rc=$?
  if [ "$rc" = 0 ]; then
    echo "ok   closed by WM_CLOSE, exit code 0"
  else
    echo "FAIL exit code $rc after WM_CLOSE"
    cat "$out/smoke.log"
    failed=1
  fi
fi

echo "-- the program's own screenshot"
wine "$checker" "$(win_path "$shot")" "$(win_path "$shot.layout")" || failed=1
echo "-- the window as the X screen shows it"
python3 "$here/xwd_to_png.py" "$out/screen.xwd" "$screen_shot"
wine "$checker" "$(win_path "$screen_shot")" "$(win_path "$shot.layout")" || failed=1
exit "$failed"
