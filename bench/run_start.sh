#!/usr/bin/env bash
# A second scripts/run to its window's first frame, next to the program's own
# start: VornaLink.exe started directly (the same folders, environment and
# development service, on an X server already running) to its first frame.
# Both under Xvfb with Mesa's software OpenGL, taking turns, RUNS times each
# after one scripts/run that builds what is missing; a run's figure is the
# steady clock from just before the start to the stamp the program writes
# once its first frame is on the screen (VORNA_FIRST_FRAME_FILE). The
# medians are compared.
# Goal: scripts/run adds at most 3 s to the program's own start.
#   bench/run_start.sh [BUILD_DIR] [RUNS]
# Runs in namespaces of its own (scripts/run takes the fixed ports 8085 and
# 27184) with an empty folder in place of BUILD_DIR/run/, so the build's own
# run folders stay as they are; exits 77 where the machine allows no
# namespaces, 1 when the goal is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VORNA_BUILD_DIR:-$root/build}}
runs=${2:-5}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac

if [ "${RUN_START_INNER:-}" != 1 ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "run_start: xvfb-run not found" >&2; exit 77; }
  if ! "$root/tests/support/isolate.sh" true 2>/dev/null; then
    echo "run_start: no process and network namespaces here; scripts/run's fixed ports would clash" >&2
    exit 77
  fi
  [ -f "$build/build.ninja" ] || { echo "run_start: $build is not a configured build folder" >&2; exit 1; }
  mkdir -p "$build/run"
  export RUN_START_INNER=1
  exec "$root/tests/support/isolate.sh" "$root/tests/e2e/private_tmp.sh" "$root" "$build" -- "$0" "$build" "$runs"
fi

# The namespace's own run folders.
mount -t tmpfs run-start "$build/run"
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY VORNA_NO_DIALOG

exec /usr/bin/python3 - "$root" "$build" "$runs" <<'PY'
import os, signal, statistics, subprocess, sys, time, urllib.request

root, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, os.path.join(root, "bench"))
from first_frame import wait_for_stamp  # noqa: E402
sandbox = os.path.join(build, "run")
window = os.path.join(sandbox, "app", "VornaLink.exe")
stamp = os.path.join("/tmp", "first_frame")
base = "http://127.0.0.1:8085"


def window_pid():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry).removesuffix(" (deleted)") == window:
                    return int(entry)
            except OSError:
                pass
    return None


def first_frame(started, proc, what):
    """Milliseconds from started to the first-frame stamp; then ends the window."""
    text = wait_for_stamp(stamp, proc, 120)
    pid = window_pid()
    if pid:
        os.kill(pid, signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if not text.isdigit():
        sys.exit("run_start: %s painted no first frame" % what)
    time.sleep(0.5)  # the X server and the service are left to settle
    return (int(text) - started) / 1e6


def via_script():
    if os.path.exists(stamp):
        os.remove(stamp)
    env = dict(os.environ, VORNA_FIRST_FRAME_FILE=stamp)
    started = time.monotonic_ns()
    p = subprocess.Popen([os.path.join(root, "scripts", "run")], cwd=root, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    return first_frame(started, p, "scripts/run")


def answers():
    try:
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
            base + "/api/tarko/public/agent-version", timeout=1).read()
        return True
    except OSError:
        return False


def direct(display):
    """The window alone, as scripts/run starts it, with its service already up."""
    if os.path.exists(stamp):
        os.remove(stamp)
    service = subprocess.Popen([os.path.join(build, "tools", "devservice", "devservice"), "--port", "8085",
                                "--state-file", os.path.join(sandbox, "devservice.json"), "--host-file", window,
                                "--agent-file", os.path.join(build, "companions", "streamer", "VornaAgent.exe")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not answers():
            if time.monotonic() > deadline or service.poll() is not None:
                sys.exit("run_start: the development service did not answer")
            time.sleep(0.05)
        env = dict(os.environ, VORNA_FIRST_FRAME_FILE=stamp, DISPLAY=display, VORNA_NO_DIALOG="1",
                   LIBGL_ALWAYS_SOFTWARE="1", TARKO_BASE_URL=base, VORNA_DEV_FALLBACK="1", TARKO_HOST_GUI_LOG="1",
                   LOCALAPPDATA=os.path.join(sandbox, "LocalAppData"),
                   ProgramData=os.path.join(sandbox, "ProgramData"), APPDATA=os.path.join(sandbox, "AppData"),
                   TEMP=os.path.join(sandbox, "Temp"), TMP=os.path.join(sandbox, "Temp"),
                   SystemRoot=os.path.join(sandbox, "Windows"), WINDIR=os.path.join(sandbox, "Windows"),
                   VORNA_SEAL_USER_DIR=os.path.join(sandbox, "seal-user"),
                   VORNA_SEAL_MACHINE_DIR=os.path.join(sandbox, "seal-machine"))
        started = time.monotonic_ns()
        p = subprocess.Popen([window], cwd=os.path.dirname(window), env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        return first_frame(started, p, "VornaLink.exe")
    finally:
        service.terminate()
        service.wait()


# An X server for the direct starts; scripts/run starts its own.
read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                         "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(write_fd)
display = ":" + os.read(read_fd, 32).decode().strip()
os.close(read_fd)
try:
    first = via_script()
    script, alone = [], []
    for _ in range(runs):
        script.append(via_script())
        alone.append(direct(display))
    m_script, m_alone = statistics.median(script), statistics.median(alone)
    added = (m_script - m_alone) / 1000
    print("first painted frame, median of %d runs: scripts/run (a second run) %.0f ms, VornaLink.exe alone %.0f ms; "
          "scripts/run adds %.2f s (goal <= 3 s)" % (runs, m_script, m_alone, added))
    print("  first scripts/run: %.0f" % first)
    print("  scripts/run:   " + " ".join("%.0f" % v for v in script))
    print("  VornaLink.exe: " + " ".join("%.0f" % v for v in alone))
    sys.exit(0 if added <= 3 else 1)
finally:
    xvfb.terminate()
    xvfb.wait()
PY
