#!/usr/bin/env python3
"""End-to-end runs of the real VornaLink.exe under Xvfb against the
development service, with real pointer and key input (xdotool).

    e2e.py SCENARIO --build BUILD_DIR --source SOURCE_DIR --out OUT_DIR

Runs under a display (xvfb-run) and, where the machine allows it, in process
and network namespaces of its own (tests/support/isolate.sh), so the fixed
loopback ports and the kills by image name stay inside the run.

Every folder the program reads or writes points into OUT_DIR/SCENARIO:
LOCALAPPDATA, ProgramData, APPDATA, TEMP, USERPROFILE, SystemRoot (with the
build's taskkill, tasklist and icacls stand-ins and a recording PowerShell)
and the sealing keys. A copy of VornaLink.exe runs from its own folder there,
so its log (TARKO_HOST_GUI_LOG=1) lands beside it. The URLs it opens go to a
recording xdg-open. What a scenario reads: the program's log, the service's
request record (GET /dev/requests) and state (GET /dev/state), the files in
the sandbox, the recorded tool runs, the clipboard and the exit code.

Click positions come from the running program's own layout file
(VORNA_LAYOUT_FILE): the on-screen rectangle of each named item of the
latest frame. Only items wholly in view are clicked: one its region shows in
part is marked "clipped" there (and waited for or scrolled into view), one
it hides is not listed.

On failure the program's log, its standard error, the service's request
record and a screenshot path are printed.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

VERSION = "0.5.63"
ALREADY_RUNNING = ("VornaLink: VornaLink is already running.\n\n"
                   "Check the taskbar / other desktop for the existing window.\n")

# The recording PowerShell: one JSON line per run (arguments and working
# folder); a script given with -File is copied beside the log, since the
# program's job files may be gone by the time a test looks.
FAKE_POWERSHELL = r'''#!/usr/bin/python3
import json, os, shutil, sys
log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "powershell.runs")
args = sys.argv[1:]
entry = {"args": args, "cwd": os.getcwd()}
if "-File" in args and args.index("-File") + 1 < len(args):
    script = args[args.index("-File") + 1]
    try:
        with open(script, "rb") as f:
            entry["script"] = f.read().decode("utf-8", "replace")
    except OSError as e:
        entry["script_error"] = str(e)
with open(log, "a") as f:
    f.write(json.dumps(entry) + "\n")
'''

# The recording xdg-open: each URL on a line of its own.
FAKE_XDG_OPEN = r'''#!/bin/sh
printf '%s\n' "$1" >> "$(dirname "$0")/opened.urls"
'''


# The least any wait for the program or the service is given: the figures
# the scenarios name are what a quiet machine needs, and a wait only ends
# early when its condition holds, so a busy one costs nothing more.
LEAST_WAIT = 60


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Run:
    """One scenario's sandbox, development service and program."""

    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.source = os.path.abspath(args.source)
        self.root = os.path.abspath(os.path.join(args.out, args.scenario))
        self.scenario = args.scenario
        shutil.rmtree(self.root, ignore_errors=True)
        self.dirs = {}
        for name in ("LocalAppData", "ProgramData", "AppData", "Temp", "Profile", "Windows", "seal-user",
                     "seal-machine", "app", "path", "chromium"):
            path = os.path.join(self.root, name)
            os.makedirs(path)
            self.dirs[name] = path
        self.data = os.path.join(self.dirs["LocalAppData"], "Quorvex", "VornaLink")
        self.policy = os.path.join(self.dirs["ProgramData"], "Quorvex", "VornaLink")
        self.service_dir = os.path.join(self.dirs["ProgramData"], "Quorvex", "VornaHost")
        self.exe = os.path.join(self.dirs["app"], "VornaLink.exe")
        shutil.copy2(os.path.join(self.build, "src", "bin", "VornaLink.exe"), self.exe)
        self.log_path = os.path.join(self.dirs["app"], "vorna_host_gui.log")
        self.layout_path = os.path.join(self.root, "layout.txt")
        self.frame_times_path = os.path.join(self.root, "frame_times.txt")
        self.stderr_path = os.path.join(self.root, "program.stderr")
        self.service_log = os.path.join(self.root, "devservice.stderr")

        system32 = os.path.join(self.dirs["Windows"], "System32")
        os.makedirs(system32)
        for tool in ("taskkill.exe", "tasklist.exe", "icacls.exe"):
            os.symlink(os.path.join(self.build, "winroot", "System32", tool), os.path.join(system32, tool))
        ps_dir = os.path.join(system32, "WindowsPowerShell", "v1.0")
        os.makedirs(ps_dir)
        self.powershell_runs = os.path.join(ps_dir, "powershell.runs")
        self._write_program(os.path.join(ps_dir, "powershell.exe"), FAKE_POWERSHELL)
        self._write_program(os.path.join(self.dirs["path"], "xdg-open"), FAKE_XDG_OPEN)
        self.opened_urls = os.path.join(self.dirs["path"], "opened.urls")

        self.service = None
        self.base = None
        self.program = None
        self.window = None
        self.extra_env = {}

    @staticmethod
    def _write_program(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    # ---- the development service ------------------------------------------------

    def start_service(self, host_file=None, state_file=None, port=0):
        cmd = [os.path.join(self.build, "tools", "devservice", "devservice"), "--port", str(port)]
        if host_file:
            cmd += ["--host-file", host_file]
        if state_file:
            cmd += ["--state-file", state_file]
        err = open(self.service_log, "wb")
        self.service = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        # Its start hashes the program files it serves: seconds on a busy machine.
        deadline = time.monotonic() + 2 * LEAST_WAIT
        while time.monotonic() < deadline:
            with open(self.service_log, "r", errors="replace") as f:
                for line in f:
                    if "listening on " in line:
                        self.base = line.split("listening on ", 1)[1].strip()
                        return
            check(self.service.poll() is None, "the development service ended at start")
            time.sleep(0.05)
        raise Failure("the development service did not start")

    def restart_service(self, state_file):
        """Stops the service (SIGTERM) and starts it again on the same port with
        the same state file; the first run's log stays beside the new one."""
        port = int(self.base.rsplit(":", 1)[1])
        self.service.send_signal(signal.SIGTERM)
        self.service.wait(timeout=LEAST_WAIT)
        os.replace(self.service_log, self.service_log + ".before-restart")
        deadline = time.monotonic() + LEAST_WAIT
        while True:
            try:
                return self.start_service(state_file=state_file, port=port)
            except Failure:  # the port not yet free again
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.5)

    def service_json(self, path):
        with urllib.request.urlopen(self.base + path, timeout=10) as r:
            return json.loads(r.read().decode())

    def service_post(self, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10) as r:
            return json.loads(r.read().decode())

    def requests(self):
        return self.service_json("/dev/requests")["requests"]

    def count_requests(self, suffix, status=200):
        return sum(1 for r in self.requests() if r["path"].endswith(suffix) and r["status"] == status)

    # ---- the program ----------------------------------------------------------------

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL")}
        env.update({
            "LOCALAPPDATA": self.dirs["LocalAppData"],
            "ProgramData": self.dirs["ProgramData"],
            "APPDATA": self.dirs["AppData"],
            "TEMP": self.dirs["Temp"],
            "TMP": self.dirs["Temp"],
            "USERPROFILE": self.dirs["Profile"],
            "HOME": self.dirs["Profile"],
            "SystemRoot": self.dirs["Windows"],
            "WINDIR": self.dirs["Windows"],
            "USERNAME": "e2e",
            "VORNA_SEAL_USER_DIR": self.dirs["seal-user"],
            "VORNA_SEAL_MACHINE_DIR": self.dirs["seal-machine"],
            "TARKO_HOST_GUI_LOG": "1",
            "VORNA_DEV_FALLBACK": "1",
            "VORNA_NO_DIALOG": "1",
            "VORNA_FRAME_TIMES": self.frame_times_path,
            "VORNA_LAYOUT_FILE": self.layout_path,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "PATH": self.dirs["path"] + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        })
        if self.base:
            env["TARKO_BASE_URL"] = self.base
        env.update(self.extra_env)
        return env

    def install(self):
        """What a finished first-run install leaves: setup.ok in the data folder."""
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "setup.ok"), "w") as f:
            f.write("ok\n")

    def start(self):
        for p in (self.layout_path, self.frame_times_path):
            if os.path.exists(p):
                os.remove(p)
        self.program = subprocess.Popen([self.exe], cwd=self.dirs["app"], env=self.env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(self.stderr_path, "ab"))
        self.window = self.find_window()
        self.wait_for(lambda: self.layout(), 20, "the first frame's layout")

    def find_window(self):
        deadline = time.monotonic() + LEAST_WAIT
        while time.monotonic() < deadline:
            check(self.program.poll() is None, "the program ended before its window showed")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^VornaLink$"],
                                 capture_output=True, text=True).stdout.split()
            if out:
                return out[0]
            time.sleep(0.1)
        raise Failure("no VornaLink window")

    def wait_exit(self, timeout=20):
        timeout = max(timeout, LEAST_WAIT)
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s" % timeout)

    def stderr_text(self):
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    # ---- what the program shows and writes -----------------------------------------------

    def log(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def layout(self, clipped=False):
        """name -> (x0, y0, x1, y1) of the items wholly in view; with
        clipped=True also those shown in part (their part in view)."""
        items = {}
        try:
            with open(self.layout_path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 5 or (clipped and len(parts) == 6 and parts[5] == "clipped"):
                        items[parts[0]] = tuple(float(v) for v in parts[1:5])
        except FileNotFoundError:
            pass
        return items

    def powershell(self):
        try:
            with open(self.powershell_runs) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def scripts(self):
        return [r for r in self.powershell() if "script" in r]

    def scripts_after_exit(self, timeout=20):
        """The scripts PowerShell ran, once at least one has been recorded.
        The program starts its script detached just before it exits, so on a
        busy machine the record can come a while after the exit."""
        deadline = time.monotonic() + max(timeout, LEAST_WAIT)
        while not self.scripts() and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.scripts()

    def wait_for(self, predicate, timeout, what, poll=0.1):
        timeout = max(timeout, LEAST_WAIT)
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if self.program is not None and self.program.poll() is not None and what != "exit":
                raise Failure("the program ended (code %s) while waiting for %s" % (self.program.returncode, what))
            if time.monotonic() >= deadline:
                raise Failure("timed out after %d s waiting for %s" % (timeout, what))
            time.sleep(poll)

    def wait_log(self, text, timeout=20, after=0):
        return self.wait_for(lambda: text in self.log()[after:], timeout, "log line %r" % text)

    def wait_item(self, name, timeout=20):
        return self.wait_for(lambda: self.layout().get(name), timeout, "item %s on screen" % name)

    # ---- real input -------------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

    def frames(self):
        """How many frames the program has drawn (VORNA_FRAME_TIMES)."""
        try:
            with open(self.frame_times_path) as f:
                return sum(1 for line in f if line.strip() and not line.startswith("exit"))
        except FileNotFoundError:
            return 0

    def wait_frames(self, count=3):
        """Waits until the program has drawn `count` frames more, so that the
        input sent before has reached a frame, however slow frames are."""
        target = self.frames() + count
        self.wait_for(lambda: self.frames() >= target or self.program.poll() is not None, LEAST_WAIT,
                      "%d frames" % count, poll=0.02)

    def point_at(self, name, timeout=20):
        x0, y0, x1, y1 = self.wait_item(name, timeout)
        self.xdotool("mousemove", "--window", self.window, int((x0 + x1) / 2), int((y0 + y1) / 2))
        self.wait_frames()  # the item is hovered

    def click(self, name, timeout=20):
        self.point_at(name, timeout)
        self.xdotool("mousedown", "1")
        self.wait_frames()
        self.xdotool("mouseup", "1")
        self.wait_frames()

    def scroll_into_view(self, area, name, tries=20):
        """Turns the mouse wheel over the area until the item lies wholly inside
        it (the layout lists it unclipped)."""
        for _ in range(tries):
            items = self.layout()
            a, b = items.get(area), items.get(name)
            if a and b and b[1] >= a[1] and b[3] <= a[3]:
                return
            self.point_at(area)
            self.xdotool("click", "5")
            self.wait_frames()  # the layout shows the turn
        raise Failure("%s did not scroll into view in %s" % (name, area))

    def focus_names(self):
        """The items the layout lists as showing the keyboard's focus ring."""
        return {n[len("focus."):] for n in self.layout(clipped=True) if n.startswith("focus.")}

    def focused(self):
        """The control with the focus ring (the shortest of its names), or None."""
        names = self.focus_names()
        return min(names, key=len) if names else None

    def keyboard(self):
        """Gives the window the keyboard (there is no window manager to do it)."""
        self.xdotool("windowfocus", "--sync", self.window)

    def key(self, keys):
        """A real key press and release (xdotool key, through XTEST)."""
        self.xdotool("key", keys)

    def tab_to(self, name, shift=False, tries=12):
        """Presses Tab (Shift+Tab) until the ring is on the named control,
        each time waiting for the ring to move."""
        for _ in range(tries):
            if name in self.focus_names():
                return
            before = self.focused()
            self.key("shift+Tab" if shift else "Tab")
            self.wait_for(lambda: self.focused() != before, 20, "the ring to move on from %s" % before)
        raise Failure("Tab never reached %s (the ring is on %s)" % (name, self.focused()))

    def close_window(self):
        """The window manager's close: WM_DELETE_WINDOW, as a close button sends it."""
        from Xlib import X, display, protocol
        d = display.Display()
        win = d.create_resource_object("window", int(self.window))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        d.sync()  # the server has taken the request before the connection goes
        d.close()

    def clipboard(self):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                           timeout=LEAST_WAIT)
        return r.stdout if r.returncode == 0 else ""

    def screenshot(self):
        xwd = os.path.join(self.root, "screen.xwd")
        png = os.path.join(self.root, "screen.png")
        try:
            with open(xwd, "wb") as f:
                subprocess.run(["xwd", "-root", "-silent"], stdout=f, check=True, timeout=20)
            subprocess.run([sys.executable, os.path.join(self.source, "tests", "bin", "ui", "xwd_to_png.py"), xwd, png],
                           check=True, timeout=60)
            return png
        except (OSError, subprocess.SubprocessError) as e:
            return "(no screenshot: %s)" % e

    # ---- the browser ----------------------------------------------------------------------

    def confirm_pairing(self, url):
        """The pairing page at url confirmed by headless chromium."""
        chromium = shutil.which("chromium")
        driver = shutil.which("chromedriver")
        if not (chromium and driver):
            raise Skipped("chromium or chromedriver not installed")
        confirm = os.path.join(self.source, "tests", "jobs", "loopback", "confirm_pairing.py")
        r = subprocess.run(["/usr/bin/python3", confirm, url, chromium, driver, self.dirs["chromium"]],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0 and "confirmed" in r.stdout, "the browser confirmed the pairing: " + r.stderr[-2000:])

    def sign_in(self, press=None):
        """Sign in clicked (or pressed by `press`), the pairing page confirmed
        by headless chromium, the window signed in."""
        if press is None:
            self.click("card.primary.sign_in")
        else:
            press()
        url = self.wait_for(lambda: self._opened("/pair/"), 20, "the pairing page opened")
        check(url.startswith(self.base + "/pair/"), "the pairing page is the service's: " + url)
        self.confirm_pairing(url)
        link = os.path.join(self.data, "host_link.json")
        self.wait_for(lambda: os.path.isfile(link), 30, "host_link.json")
        with open(link) as f:
            stored = json.load(f)
        check(stored.get("device_secret", "").startswith("dpapi:"), "the stored secret is sealed")
        devices = self.service_json("/dev/state")["devices"]
        check(len(devices) == 1 and stored.get("device_id") == devices[0]["device_id"],
              "the stored device is the service's")
        # The account chip shows once the name is known.
        self.wait_item("chip", 30)
        return stored

    def _opened(self, fragment):
        try:
            with open(self.opened_urls) as f:
                for line in f:
                    if fragment in line:
                        return line.strip()
        except FileNotFoundError:
            pass
        return None

    # ---- the end ---------------------------------------------------------------------------

    def report_failure(self, error):
        print("FAILED: %s" % error)
        print("---- program log (%s)" % self.log_path)
        print(self.log()[-12000:])
        print("---- program standard error")
        try:
            print(self.stderr_text()[-4000:])
        except FileNotFoundError:
            pass
        if self.service is not None and self.service.poll() is None:
            try:
                print("---- service request record")
                for r in self.requests():
                    print(json.dumps(r))
            except Exception as e:  # the record is only a help here
                print("(no record: %s)" % e)
        print("---- recorded PowerShell runs")
        for r in self.powershell():
            print(json.dumps(r)[:2000])
        print("---- screenshot: %s" % self.screenshot())

    def stop(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        if self.service is not None and self.service.poll() is None:
            self.service.send_signal(signal.SIGTERM)
            try:
                self.service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.service.kill()


# ---- helpers of the scenarios -------------------------------------------------------------

def read(path):
    with open(path, "r", errors="replace") as f:
        return f.read()


def pid_alive(pid):
    # A process that ends between the open and the read answers the read
    # with ESRCH (ProcessLookupError).
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def agent_pid(run):
    path = os.path.join(run.service_dir, "agent.pid")
    try:
        text = read(path).strip()
        return int(text) if text else None
    except (FileNotFoundError, ValueError):
        return None


def start_streamer_by_hand(run):
    """A streamer left over from an earlier session, run from the data folder.
    Its base answers nothing, so it keeps running (the service would tell it
    that its session is unknown, and it would end)."""
    os.makedirs(run.data, exist_ok=True)
    exe = os.path.join(run.data, "VornaAgent.exe")
    shutil.copy2(os.path.join(run.build, "companions", "streamer", "VornaAgent.exe"), exe)
    return subprocess.Popen([exe, "--daemon", "--base", "http://127.0.0.1:9", "--claim", "left-over-claim", "LEFT42"],
                            cwd=run.data, env=run.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def check_stop_on_close(run, streamer):
    flag = os.path.join(run.data, "tarko_agent_empty_stop.flag")
    text = read(flag)
    check(text.startswith("gui-exit v%s unix=" % VERSION), "the gui-exit record: %r" % text)
    run.wait_for(lambda: not pid_alive(streamer), 10, "the streamer gone")
    check("shutdown: window closed" in run.log(), "the stop is logged")


def frame_time_figure(run):
    """The longest frame, printed beside the 50 ms goal. The first frame (the
    start-up) and the one of the stop on window close are left out. A figure,
    not a check: a shared machine makes single frames slow (bench/ measures)."""
    lines = read(run.frame_times_path).splitlines()
    times = [float(line.split()[0]) for line in lines[1:] if line and not line.startswith("exit") and
             not line.endswith(" close")]
    check(times, "frame times were written")
    worst = max(times)
    over = sum(1 for t in times if t > 50.0)
    print("frames: %d, longest %.1f ms, %d above 50 ms (goal: none; first frame %s ms and the stop on "
          "window close left out)" % (len(times), worst, over, lines[0]))
    return worst


# ---- the scenarios ----------------------------------------------------------------------------

def scenario_first_run(run):
    run.start_service()
    run.start()
    check("first_run.install" in run.layout(), "the first-run screen shows")
    pid = run.program.pid
    run.click("first_run.install")
    code = run.wait_exit()
    check(code == 0, "exit code 0 after the relaunch was scheduled, not %s" % code)
    installed = os.path.join(run.data, "VornaLink.exe")
    check(os.path.isfile(installed) and read(installed) == read(run.exe), "the program is copied into the data folder")
    check(os.path.isfile(os.path.join(run.data, "setup.ok")), "setup.ok is written")
    scripts = run.scripts_after_exit()
    check(len(scripts) == 1, "one PowerShell script ran: %r" % scripts)
    script = scripts[0]["script"]
    check("$appPid = %d\n" % pid in script, "the script waits for this process")
    check("Start-Process -FilePath '%s' -WorkingDirectory '%s' -WindowStyle Normal\n" % (installed, run.data) in script,
          "the script starts the installed copy: %s" % script)
    args = scripts[0]["args"]
    for switch in ("-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy"):
        check(switch in args, "PowerShell runs with %s: %r" % (switch, args))
    run.wait_log("first-run: will relaunch " + installed)


def scenario_second_instance(run):
    run.install()
    run.start_service()
    run.start()
    before = read(run.log_path)
    second = subprocess.run([run.exe], cwd=run.dirs["app"], env=run.env(), capture_output=True, text=True, timeout=30)
    check(second.returncode == 0, "the second instance ends with 0, not %s" % second.returncode)
    check(second.stderr == ALREADY_RUNNING, "the message on standard error: %r" % second.stderr)
    check(run.program.poll() is None, "the first instance still runs")
    time.sleep(0.5)
    check(read(run.log_path).startswith(before) and "GUI start" not in read(run.log_path)[len(before):],
          "the second instance wrote no log line")
    check(run.find_window() == run.window, "the first window is untouched")

    # With a display the message shows in a dialog too; pressing its OK ends
    # the second instance.
    if shutil.which("xmessage"):
        env = run.env()
        del env["VORNA_NO_DIALOG"]
        dialog_run = subprocess.Popen([run.exe], cwd=run.dirs["app"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, text=True)
        dialog = run.wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"],
                                                     capture_output=True, text=True).stdout.split(),
                              20, "the message dialog")[0]
        name = subprocess.run(["xdotool", "getwindowname", dialog], capture_output=True, text=True).stdout.strip()
        check(name == "VornaLink", "the dialog's caption: %r" % name)
        check(dialog_run.poll() is None, "the second instance waits for the dialog")
        # No window manager: give the dialog the focus, then press Return
        # (its default button is OK).
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=False)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        try:
            code = dialog_run.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the dialog did not close on OK")
        check(code == 0, "exit code 0 after the dialog, not %s" % code)

    run.close_window()
    check(run.wait_exit() == 0, "the first instance ends with 0")


def scenario_sign_in(run):
    run.install()
    run.start_service()
    run.start()
    run.sign_in()
    check(run.count_requests("/host-pair/start") == 1, "one pairing was started")
    check(run.count_requests("/host-pair/status") >= 1, "the pairing's status was asked")
    exported = os.path.join(run.service_dir, "device.json")
    check(os.path.isfile(exported), "the device is exported for the host service")
    check(json.load(open(exported)).get("device_secret", "").startswith("dpapi_m:"), "its secret is machine-sealed")
    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def scenario_sign_in_without_browser(run):
    """xdg-open finds no browser: the window offers Copy sign-in link, whose
    click puts exactly the pairing page on the clipboard; that page,
    confirmed in a browser, signs the PC in. The log never holds the page."""
    run.install()
    run.start_service()
    run._write_program(os.path.join(run.dirs["path"], "xdg-open"), FAKE_XDG_OPEN + "exit 3\n")
    run.start()
    run.click("card.primary.sign_in")
    url = run.wait_for(lambda: run._opened("/pair/"), 20, "the pairing page handed to xdg-open")
    run.wait_log("sign-in: the browser did not open: ShellExecuteW failed (31)")
    check(run.clipboard().strip() != url, "nothing on the clipboard before the click")
    run.click("card.primary.copy_sign_in_link", 30)
    copied = run.wait_for(lambda: run.clipboard() if "/pair/" in run.clipboard() else None, 20,
                          "the sign-in link on the clipboard")
    check(copied == url, "the clipboard holds exactly the pairing page: %r, not %r" % (copied, url))
    run.wait_log("sign-in link copied to clipboard")
    run.confirm_pairing(copied)
    run.wait_item("card.primary.make_reachable", 40)
    check("card.primary.copy_sign_in_link" not in run.layout(), "the copy button is gone once signed in")
    check(os.path.isfile(os.path.join(run.data, "host_link.json")), "the device link is stored")
    pair_id = url.rsplit("/", 1)[1]
    check(pair_id not in run.log(), "the pairing page stays out of the log")
    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def check_home_card_layout(run):
    """What the layout file lists of the home card lies in the card's view,
    above the reachability card: a click there reaches no control beneath."""
    items = run.layout(clipped=True)
    hx0, hy0, hx1, hy1 = items["home_card"]
    card_top = items["reachability_card"][1]
    for name, (x0, y0, x1, y1) in items.items():
        if name.startswith("home."):
            check(hx0 - 0.5 <= x0 and x1 <= hx1 + 0.5 and hy0 - 0.5 <= y0 and y1 <= min(hy1, card_top) + 0.5,
                  "%s lies in the home card's view: %r" % (name, items[name]))


def scenario_main_road(run):
    run.install()
    run.start_service()
    run.start()
    run.sign_in()

    # Make reachable: the version check, resume and the streamer.
    run.click("card.primary.make_reachable", 30)
    pid = run.wait_for(lambda: agent_pid(run), 40, "agent.pid")
    run.wait_for(lambda: pid_alive(pid), 10, "the streamer running")
    session = run.wait_for(lambda: run.service_json("/dev/state")["sessions"], 10, "a live session")[0]
    argv = cmdline(pid)
    check(argv[0] == os.path.join(run.data, "VornaAgent.exe"), "the streamer runs from the data folder: %r" % argv)
    check(argv[1:4] == ["--daemon", "--base", run.base] and argv[4] == "--claim" and len(argv) == 7,
          "the streamer's argument vector: %r" % argv)
    check(argv[6] == session["code"] and argv[5], "the session code and a claim")
    check(os.readlink("/proc/%d/cwd" % pid) == run.data, "the data folder is its working folder")
    check(run.count_requests("/host-pair/resume") == 1, "one resume request")

    # Generate link: a single-use invite on the clipboard.
    run.click("home.generate_link", 30)
    link = run.wait_for(lambda: run.clipboard().strip() if "/i/" in run.clipboard() else None, 20,
                        "the invite link on the clipboard")
    check(link.startswith(run.base + "/i/"), "the invite link is the service's: %r" % link)
    check(run.count_requests("/host-pair/mint-invite") == 1, "one invite minted")
    run.wait_log("single-use invite copied to clipboard")

    # A viewer opens the link and joins; the window lists them.
    with urllib.request.urlopen(link, timeout=10) as r:
        check(b"You joined session" in r.read(), "the invite joins the session")
    run.wait_item("home.viewer.0", 20)
    check_home_card_layout(run)
    viewer_id = run.service_json("/dev/state")["sessions"][0]["people"][0]["user_id"]

    # Kick it.
    run.click("home.viewer.0")
    run.wait_for(lambda: any(r["path"].endswith("/kick-viewer") and r["status"] == 200 and
                             r.get("user_id") == viewer_id for r in run.requests()), 20, "the kick request")
    run.wait_for(lambda: not run.service_json("/dev/state")["sessions"][0]["people"], 10, "the viewer gone")
    run.wait_for(lambda: "home.viewer.0" not in run.layout(), 20, "the viewer off the list")

    # Make unavailable: the session ends and the streamer goes.
    run.click("card.primary.make_unavailable")
    run.wait_for(lambda: run.count_requests("/host-pair/end-session") == 1, 20, "the end-session request")
    run.wait_for(lambda: not pid_alive(pid), 20, "the streamer gone")
    check(not run.service_json("/dev/state")["sessions"], "no live session at the service")
    check(argv[5] not in run.log(), "the claim stays out of the log")

    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")
    frame_time_figure(run)


def scenario_keyboard(run):
    """From the home screen, real key presses alone: Tab and Shift+Tab move
    the ring in reading order, Enter signs in and makes the PC reachable,
    Space on the gear opens the settings page and Esc closes it (the ring
    goes back to the gear)."""
    run.install()
    run.start_service()
    run.start()
    run.wait_item("card.primary.sign_in")
    run.keyboard()
    check(not run.focus_names(), "no ring before the first key: %r" % run.focus_names())
    run.key("Tab")
    run.wait_for(lambda: run.focused() == "card.remote_access", 20, "the ring on the first switch after Tab")
    # Not signed in, the Always reachable switch is disabled: Tab passes it.
    run.key("Tab")
    run.wait_for(lambda: run.focused() == "card.primary", 20, "the ring on Sign in")
    check("card.primary.sign_in" in run.focus_names(), "the focused button is Sign in: %r" % run.focus_names())
    run.key("Tab")
    run.wait_for(lambda: run.focused() == "card.gear", 20, "the ring on the gear")
    run.key("Tab")
    run.wait_for(lambda: run.focused() == "card.remote_access", 20, "the ring back at the first switch")
    run.key("shift+Tab")
    run.wait_for(lambda: run.focused() == "card.gear", 20, "Shift+Tab: the ring back on the gear")

    # Enter on Sign in; the browser confirms the pairing.
    run.tab_to("card.primary.sign_in", shift=True)
    run.sign_in(press=lambda: run.key("Return"))

    # Enter on Make reachable: the version check, resume and the streamer.
    run.wait_item("card.primary.make_reachable", 30)
    run.tab_to("card.primary.make_reachable")
    run.key("Return")
    pid = run.wait_for(lambda: agent_pid(run), 40, "agent.pid")
    run.wait_for(lambda: pid_alive(pid), 10, "the streamer running")
    run.wait_for(lambda: run.service_json("/dev/state")["sessions"], 10, "a live session")
    run.wait_item("card.primary.make_unavailable", 30)
    check(run.count_requests("/host-pair/resume") == 1, "one resume request")

    # Space on the gear opens the settings page, Esc closes it.
    run.tab_to("card.gear")
    run.key("space")
    run.wait_item("settings_page", 20)
    run.tab_to("settings.done")
    run.key("Escape")
    run.wait_for(lambda: "settings_page" not in run.layout(), 20, "the settings page closed by Esc")
    run.wait_for(lambda: run.focused() == "card.gear", 20, "the ring back on the gear")
    check(agent_pid(run) == pid and pid_alive(pid), "the PC is still reachable")

    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def scenario_streamer_dies(run):
    """Always reachable with a streamer that dies: after the window's own 90 s
    rule (not shortened) the automation makes the PC reachable again."""
    run.install()
    run.start_service()
    run.extra_env["VORNA_AGENT_EXIT_AFTER"] = "3"
    run.start()
    run.sign_in()
    # Switching always reachable on makes the PC reachable at once.
    run.click("card.always_reachable")
    pid = run.wait_for(lambda: agent_pid(run), 40, "agent.pid")
    run.wait_for(lambda: run.service_json("/dev/state")["sessions"], 10, "a live session")
    check(run.count_requests("/host-pair/resume") == 1, "one resume request")
    run.wait_for(lambda: not pid_alive(pid), 20, "the streamer ending by itself")
    # The service notices the streamer silent and ends its session (30 s).
    run.wait_for(lambda: not run.service_json("/dev/state")["sessions"], 90, "the service ending the session")
    mark = len(run.log())
    run.wait_log("session_hosting cleared \u2014 streamer missing 90s", 150, after=mark)
    check(run.count_requests("/host-pair/resume") == 1, "no resume while the window still held the session")
    run.wait_log("always-reachable: auto Make reachable", 40, after=mark)
    run.wait_for(lambda: run.count_requests("/host-pair/resume") == 2, 30, "a new resume request")
    run.wait_for(lambda: agent_pid(run) not in (None, pid), 30, "a new streamer")
    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def scenario_service_restart(run):
    """The development service restarts while the PC hosts: the streamer,
    told that the service knows no such session, ends by itself. From the
    agent watch's third probe without it the home card says that viewers
    cannot join; after the window's own 90 s rule (not shortened) the card
    says that the streamer stopped and the window offers Make reachable again
    without a click."""
    state_file = os.path.join(run.root, "devservice.json")  # the device outlives the restart
    run.install()
    run.start_service(state_file=state_file)
    run.start()
    run.sign_in()
    run.click("card.primary.make_reachable", 30)
    pid = run.wait_for(lambda: agent_pid(run), 40, "agent.pid")
    code = run.wait_for(lambda: run.service_json("/dev/state")["sessions"], 10, "a live session")[0]["code"]
    claim = cmdline(pid)[5]
    run.wait_for(lambda: run.count_requests("/streamer/claim") == 1, 30, "the streamer's claim")
    run.wait_for(lambda: run.count_requests("/streamer/ask") >= 1, 30, "the streamer asking about its session")
    run.wait_item("home.generate_link", 30)

    mark = len(run.log())
    run.restart_service(state_file)
    run.wait_for(lambda: not pid_alive(pid), 30, "the streamer ending by itself")
    run.wait_for(lambda: run.count_requests("/streamer/ask", 410) >= 1, 20, "the restarted service's answer")
    agent_notes = read(os.path.join(run.service_dir, "service.log"))
    check("session %s is gone at the service (unknown session): ending" % code in agent_notes,
          "the streamer noted why it ended: %s" % agent_notes[-2000:])
    missing = "hosting: streamer not seen by 3 probes in a row \u2014 viewers cannot join"
    cleared = "session_hosting cleared \u2014 streamer missing 90s"
    run.wait_log(missing, 30, after=mark)
    check(cleared not in run.log()[mark:], "the card warned before the hosting ended")
    run.wait_item("home.status", 20)
    run.wait_log(cleared, 150, after=mark)
    check("hosting: streamer seen again" not in run.log()[mark:], "no streamer came back")
    run.wait_item("card.primary.make_reachable", 20)
    run.wait_for(lambda: "home.generate_link" not in run.layout(), 20, "Generate link gone with the session")
    # "Streamer stopped — press Make reachable to host again" is the card's
    # status line now, where the update texts are kept off.
    run.wait_item("home.status", 20)
    check(run.count_requests("/host-pair/resume") == 0, "no new session without a click")
    for name, text in (("the program's log", run.log()), ("the streamer's notes", agent_notes),
                       ("the service's log", read(run.service_log + ".before-restart") + read(run.service_log))):
        check(claim not in text, "the claim stays out of %s" % name)
    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def scenario_update(run):
    run.install()
    # A published host build whose digest differs from the running one.
    published = os.path.join(run.root, "published-VornaLink.exe")
    shutil.copy2(run.exe, published)
    with open(published, "ab") as f:
        f.write(b"\0another build\0")
    run.start_service(host_file=published)
    run.start()
    pid = run.program.pid
    run.click("card.primary.install_update", 30)
    run.wait_log("request_apply: Install update started")
    code = run.wait_exit(60)
    check(code == 0, "exit code 0 after the relaunch was scheduled, not %s" % code)
    check(run.count_requests("/host-download") >= 1, "the host build was downloaded")
    scripts = run.scripts_after_exit()
    check(len(scripts) == 1, "one PowerShell script ran: %r" % [s["args"] for s in scripts])
    script = scripts[0]["script"]
    check("$appPid = %d\n" % pid in script, "the script waits for this process")
    check("Start-Process -FilePath '%s' -WorkingDirectory '%s' -WindowStyle Normal\n"
          % (run.exe, os.path.dirname(run.exe)) in script,
          "the script starts the program again, in its own folder: %s" % script)
    staged = script.split("$copied = Install-VornaFile '", 1)[1].split("'", 1)[0]
    check(read(staged) == read(published), "the staged build is the published one")
    check(os.path.isfile(os.path.join(run.data, "suppress_auto_host.flag")), "the after-update flag is written")


def scenario_unlink(run):
    run.install()
    run.start_service()
    run.start()
    run.sign_in()
    run.click("card.gear")
    run.click("settings.unlink")
    run.wait_for(lambda: run.count_requests("/host-pair/unlink") == 1, 20, "the unlink request")
    check(not os.path.exists(os.path.join(run.data, "host_link.json")), "host_link.json is gone")
    check(not os.path.exists(os.path.join(run.service_dir, "device.json")), "device.json is gone")
    check(not run.service_json("/dev/state")["devices"], "the device is revoked at the service")
    run.wait_log("unlink: local credentials cleared")
    run.close_window()
    check(run.wait_exit() == 0, "exit code 0")


def scenario_uninstall(run):
    run.install()
    shutil.copy2(run.exe, os.path.join(run.data, "VornaLink.exe"))
    run.start_service()
    run.start()
    pid = run.program.pid
    run.click("card.gear")
    run.wait_item("settings.scroll")
    run.scroll_into_view("settings.scroll", "settings.uninstall")
    run.click("settings.uninstall")
    run.scroll_into_view("settings.scroll", "settings.uninstall_yes")
    run.click("settings.uninstall_yes")
    code = run.wait_exit(30)
    check(code == 0, "exit code 0 after the clean-up script started, not %s" % code)
    scripts = run.scripts_after_exit()
    check(len(scripts) >= 1, "the clean-up script started")
    cleanup = scripts[-1]
    script_path = cleanup["args"][cleanup["args"].index("-File") + 1]
    check(os.path.dirname(script_path) == run.dirs["Temp"] and
          os.path.basename(script_path).startswith("vornalink-uninstall-%d-" % pid),
          "the clean-up script lies in the temporary folder: %s" % script_path)
    check("$appPid = %d" % pid in cleanup["script"] or str(pid) in cleanup["script"], "it waits for this process")
    check("'%s'" % run.data in cleanup["script"], "it removes the data folder")
    left = os.listdir(run.data) if os.path.isdir(run.data) else []
    check(not left, "the data folder is emptied: %r" % left)


def start_with_streamer(run):
    """The installed window, started, with a streamer running beside it."""
    run.install()
    run.start_service()
    run.start()
    # The start-up's stop of leftover streamers ends with its kill record;
    # a streamer started before that would be one of its leftovers.
    run.wait_log("startup: not linked")
    run.wait_log("shutdown: killed agent_groups=", after=run.log().index("startup: not linked"))
    streamer = start_streamer_by_hand(run)
    run.wait_for(lambda: agent_pid(run) == streamer.pid, 10, "the streamer's agent.pid")
    return streamer


def window_state(window):
    """The window's WM_STATE as xprop names it ("Normal", "Iconic"), or None."""
    out = subprocess.run(["xprop", "-id", str(window), "WM_STATE"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "window state:" in line:
            return line.split(":", 1)[1].strip()
    return None


def scenario_minimised(run):
    """Minimised while hosting, under a window manager (jwm), as the
    window's own iconify asks one to: no frame is drawn, the session-status
    poll goes on, and restoring the window draws again at once."""
    manager_program = shutil.which("jwm")
    if manager_program is None:
        raise Skipped("jwm is not installed: no window manager to minimise the window")
    manager = subprocess.Popen([manager_program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        run.install()
        run.start_service()
        run.start()
        run.sign_in()
        run.click("card.primary.make_reachable", 30)
        run.wait_for(lambda: run.count_requests("/session-status") >= 1, 40, "the first session-status poll")

        # xdotool's minimise is the iconify request a window sends itself
        # (WM_CHANGE_STATE to the window manager).
        run.xdotool("windowminimize", run.window)
        run.wait_for(lambda: window_state(run.window) == "Iconic", 20, "the window minimised")
        polls = run.count_requests("/session-status")
        seen = []

        def next_poll():
            count = run.count_requests("/session-status")
            if count > polls + len(seen):
                seen.append((time.monotonic(), run.frames()))
            return len(seen)

        # A frame under way as the window went may still end; from the second
        # poll after it on, none may come.
        for n in (1, 2, 3):
            run.wait_for(lambda: next_poll() >= n, LEAST_WAIT, "session-status poll %d while minimised" % n,
                         poll=0.05)
        check(window_state(run.window) == "Iconic", "the window stayed minimised")
        check(seen[2][1] == seen[1][1], "no frame drawn while minimised: %d frames between two polls" %
              (seen[2][1] - seen[1][1]))
        print("session-status polls while minimised %.1f s and %.1f s apart, no frame drawn between them" %
              (seen[1][0] - seen[0][0], seen[2][0] - seen[1][0]))

        run.xdotool("windowmap", run.window)
        run.wait_for(lambda: window_state(run.window) == "Normal", 20, "the window restored")
        run.wait_frames(3)
        check(run.program.poll() is None, "the program still runs")
        run.close_window()
        check(run.wait_exit() == 0, "exit code 0")
    finally:
        manager.terminate()
        manager.wait()


def scenario_window_close(run):
    streamer = start_with_streamer(run)
    run.close_window()
    code = run.wait_exit()
    check(code == 0, "exit code 0, not %s" % code)
    streamer.wait(timeout=10)
    check_stop_on_close(run, streamer.pid)


def scenario_stop_signal(run):
    streamer = start_with_streamer(run)
    run.program.send_signal(signal.SIGTERM)
    code = run.wait_exit()
    check(code == 0, "exit code 0 after SIGTERM, not %s" % code)
    streamer.wait(timeout=10)
    check_stop_on_close(run, streamer.pid)


def display_answers(timeout):
    from Xlib import display, error
    deadline = time.monotonic() + timeout
    while True:
        try:
            display.Display().close()
            return True
        except (error.DisplayError, OSError):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    for tool in ("xdotool", "xclip", "xwd"):
        if not shutil.which(tool):
            print("%s not found: end-to-end run skipped" % tool)
            return 77
    if not os.environ.get("DISPLAY"):
        print("no display: run under xvfb-run")
        return 2
    # xvfb-run starts the program once the server says it is ready; on a
    # loaded machine give the display itself a generous while to answer.
    if not display_answers(60):
        print("FAILED: the display %s does not answer" % os.environ["DISPLAY"])
        return 1
    run = Run(args)
    started = time.monotonic()
    try:
        SCENARIOS[args.scenario](run)
    except Skipped as e:
        print("%s: skipped" % e)
        return 77
    except Failure as e:
        run.report_failure(e)
        return 1
    except Exception as e:
        run.report_failure("%s: %s" % (type(e).__name__, e))
        raise
    finally:
        run.stop()
    print("%s passed in %.1f s" % (args.scenario, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
