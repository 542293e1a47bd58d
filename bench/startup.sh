#!/usr/bin/env bash
# Start-up to the first painted frame: VornaLink.exe (the installed home
# screen, a temporary data tree, no service answering) next to the bare
# Dear ImGui + GLFW loop (bare_imgui_loop), both under one Xvfb with Mesa's
# software OpenGL. Each is started 10 times, the two taking turns; a run's
# figure is the steady clock from just before the start to the stamp the
# program writes once its first frame is on the screen
# (VORNA_FIRST_FRAME_FILE). The medians are compared.
# Goal: ours at most 1.2x the bare loop's median.
#   bench/startup.sh [BUILD_DIR] [RUNS]
# Exits 1 when the goal is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
runs=${2:-10}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac

if [ "${STARTUP_INNER:-}" != 1 ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "startup: xvfb-run not found" >&2; exit 77; }
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target VornaLink.exe bare_imgui_loop >/dev/null
  fi
  for p in "$build/src/bin/VornaLink.exe" "$build/bench/bare_imgui_loop"; do
    [ -x "$p" ] || { echo "startup: $p missing; build targets VornaLink.exe and bare_imgui_loop" >&2; exit 1; }
  done
  export STARTUP_INNER=1 LIBGL_ALWAYS_SOFTWARE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$build" "$runs"
fi

exec /usr/bin/python3 - "$root" "$build" "$runs" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
from first_frame import wait_for_stamp  # noqa: E402

build, runs = sys.argv[2], int(sys.argv[3])
root = tempfile.mkdtemp(prefix="vorna-startup-")
try:
    dirs = {n: os.path.join(root, n) for n in ("LocalAppData", "ProgramData", "AppData", "Temp", "Windows",
                                               "seal-user", "seal-machine", "app")}
    for d in dirs.values():
        os.makedirs(d)
    data = os.path.join(dirs["LocalAppData"], "Quorvex", "VornaLink")
    os.makedirs(data)
    with open(os.path.join(data, "setup.ok"), "w") as f:
        f.write("ok\n")
    system32 = os.path.join(dirs["Windows"], "System32")
    os.makedirs(system32)
    for tool in ("taskkill.exe", "tasklist.exe", "icacls.exe"):
        os.symlink(os.path.join(build, "winroot", "System32", tool), os.path.join(system32, tool))
    exe = os.path.join(dirs["app"], "VornaLink.exe")
    shutil.copy2(os.path.join(build, "src", "bin", "VornaLink.exe"), exe)
    # A loopback port nobody listens on: every service call fails at once.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    closed_port = s.getsockname()[1]
    s.close()
    stamp = os.path.join(root, "first_frame")
    env = dict(os.environ, LOCALAPPDATA=dirs["LocalAppData"], ProgramData=dirs["ProgramData"],
               APPDATA=dirs["AppData"], TEMP=dirs["Temp"], TMP=dirs["Temp"], SystemRoot=dirs["Windows"],
               WINDIR=dirs["Windows"], VORNA_SEAL_USER_DIR=dirs["seal-user"],
               VORNA_SEAL_MACHINE_DIR=dirs["seal-machine"], VORNA_NO_DIALOG="1",
               TARKO_BASE_URL="http://127.0.0.1:%d" % closed_port, VORNA_FIRST_FRAME_FILE=stamp)
    env.pop("VORNA_DEV_FALLBACK", None)

    def once(cmd, cwd):
        if os.path.exists(stamp):
            os.remove(stamp)
        started = time.monotonic_ns()
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = wait_for_stamp(stamp, p, 60)
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        # The X server is left to finish with the ended program before the
        # next start: the bare loop dies at SIGTERM with its window still up,
        # and tearing that down slowed the next program's connection.
        time.sleep(0.5)
        if not text.isdigit():
            sys.exit("startup: %s painted no first frame" % cmd[0])
        return (int(text) - started) / 1e6

    ours, bare = [], []
    for _ in range(runs):
        ours.append(once([exe], dirs["app"]))
        bare.append(once([os.path.join(build, "bench", "bare_imgui_loop")], root))
    m_ours, m_bare = statistics.median(ours), statistics.median(bare)
    ratio = m_ours / m_bare
    print("first painted frame, median of %d runs: VornaLink.exe %.1f ms, bare Dear ImGui loop %.1f ms, "
          "ratio %.2f (goal <= 1.20)" % (runs, m_ours, m_bare, ratio))
    print("  VornaLink.exe: " + " ".join("%.0f" % v for v in ours))
    print("  bare loop:     " + " ".join("%.0f" % v for v in bare))
    sys.exit(0 if ratio <= 1.2 else 1)
finally:
    shutil.rmtree(root, ignore_errors=True)
PY
