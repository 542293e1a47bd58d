#!/usr/bin/env python3
"""scripts/run without a screen: the window under an Xvfb of its own with
VORNA_NO_DIALOG=1 and the display's name printed; a second run refused while
that window runs, also after its development service has gone; a run refused
while another program holds the single-instance port; the build's job count.

    run_test.py SOURCE_DIR BUILD_DIR OUT_DIR

Runs in namespaces of its own (the fixed ports 8085 and 27184 and the X
server stay inside). The real programs of BUILD_DIR run from a build folder
of symbolic links under OUT_DIR, so the run's folders (OUT_DIR/build/run/)
are the test's own; a recording cmake stands in for the build.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

SOURCE = BUILD = OUT = None

# Records its arguments; fails when FAKE_CMAKE_FAIL is set, which ends
# scripts/run right after its build step.
FAKE_CMAKE = r'''#!/bin/sh
printf '%s\n' "$*" >> "$(dirname "$0")/cmake.runs"
[ -z "${FAKE_CMAKE_FAIL:-}" ]
'''

# What scripts/run starts, from the real build.
PROGRAMS = ("src/bin/VornaLink.exe", "tools/devservice/devservice", "companions/streamer/VornaAgent.exe",
            "winroot/System32/taskkill.exe", "winroot/System32/tasklist.exe", "winroot/System32/icacls.exe")


def wait_for(predicate, what, timeout=120):
    """Polls until the predicate holds; the bound is only there to end a run
    that went wrong."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(0.1)


def answers(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def pids_of(path, arg=None):
    """The processes whose program is the file at path (with arg among their
    arguments)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                target = os.readlink("/proc/%s/exe" % entry)
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().decode(errors="replace").split("\0")
            except OSError:
                continue
            if target.removesuffix(" (deleted)") == path and (arg is None or arg in argv):
                found.append(int(entry))
    return found


def environ(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(e.split("=", 1) for e in f.read().decode(errors="replace").split("\0") if "=" in e)


class Run(unittest.TestCase):
    def setUp(self):
        self.build = os.path.join(OUT, "build")
        shutil.rmtree(OUT, ignore_errors=True)
        for name in PROGRAMS:
            path = os.path.join(self.build, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(os.path.join(BUILD, name), path)
        # A configured build folder: scripts/run configures none.
        open(os.path.join(self.build, "build.ninja"), "w").close()
        bin_dir = os.path.join(OUT, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write(FAKE_CMAKE)
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        self.cmake_runs = os.path.join(bin_dir, "cmake.runs")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "VORNA_NO_DIALOG",
                                 "CMAKE_BUILD_PARALLEL_LEVEL")}
        self.env.update(PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                        VORNA_BUILD_DIR=self.build, VORNA_FIRST_FRAME_FILE=os.path.join(OUT, "first_frame"))
        self.sandbox = os.path.join(self.build, "run")
        self.window = os.path.join(self.sandbox, "app", "VornaLink.exe")
        self.state_file = os.path.join(self.sandbox, "devservice.json")
        self.first = None

    def tearDown(self):
        devservice = os.path.realpath(os.path.join(BUILD, "tools", "devservice", "devservice"))
        for pid in pids_of(self.window) + pids_of(devservice, self.state_file):
            os.kill(pid, signal.SIGKILL)
        if self.first is not None and self.first.poll() is None:
            self.first.kill()
            self.first.wait()

    def run_script(self, env=None):
        return subprocess.run([os.path.join(SOURCE, "scripts", "run")], env=env or self.env, capture_output=True,
                              text=True, timeout=120)

    def cmake_calls(self):
        try:
            with open(self.cmake_runs) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def refused(self, message):
        """A second run ends with exit 1 and the message, before it builds or
        starts anything."""
        builds = self.cmake_calls()
        second = self.run_script()
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn(message, second.stderr)
        self.assertEqual(self.cmake_calls(), builds, "it built nothing")

    def test_without_a_screen_the_window_runs_under_its_own_xvfb_and_a_second_run_is_refused(self):
        self.first = subprocess.Popen([os.path.join(SOURCE, "scripts", "run")], env=self.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = []

        def read_output():
            for line in self.first.stdout:
                output.append(line)

        threading.Thread(target=read_output, daemon=True).start()

        def shown_display():
            for line in list(output):
                m = re.match(r"no display: the window runs under Xvfb on DISPLAY=(\S+) XAUTHORITY=(\S+)$", line)
                if m:
                    return m
            if self.first.poll() is not None:
                self.fail("scripts/run ended without naming the display: " + "".join(output))
            return None

        shown = wait_for(shown_display, "the display's name")
        wait_for(lambda: os.path.exists(self.env["VORNA_FIRST_FRAME_FILE"]), "the window's first frame")
        [pid] = pids_of(self.window)
        env = environ(pid)
        self.assertEqual(env.get("VORNA_NO_DIALOG"), "1")
        self.assertEqual(env.get("DISPLAY"), shown.group(1))
        # The printed name and key reach the window's display.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^VornaLink$"], capture_output=True,
                               text=True, timeout=60, env=dict(os.environ, DISPLAY=shown.group(1),
                                                               XAUTHORITY=shown.group(2)))
        self.assertTrue(found.stdout.split(), "the window on %s: %s" % (shown.group(1), found.stderr))

        message = "scripts/run: a VornaLink window of %s is already running (pid %d): close it first" % (
            self.sandbox, pid)
        self.refused(message)
        # The window's development service gone (ended by hand, or crashed):
        # still refused, and nothing starts a service the window would use.
        [service] = pids_of(os.path.realpath(os.path.join(BUILD, "tools", "devservice", "devservice")),
                            self.state_file)
        os.kill(service, signal.SIGKILL)
        wait_for(lambda: not answers(8085), "the development service gone")
        self.refused(message)
        self.assertFalse(answers(8085), "it started no development service")

        os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.first.wait(timeout=120), 0, "".join(output))

    def test_a_run_is_refused_while_another_program_holds_the_single_instance_port(self):
        with socket.socket() as lock:
            lock.bind(("127.0.0.1", 27184))
            lock.listen()
            self.refused("scripts/run: another VornaLink window runs on this machine "
                         "(127.0.0.1:27184, its single-instance port, is taken): close it first")
            self.assertFalse(answers(8085), "it started no development service")

    def test_the_build_takes_the_parallel_level_else_one_job_a_core(self):
        cores = subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout.strip()
        for level, jobs in (("3", "3"), (None, cores)):
            with self.subTest(level=level):
                env = dict(self.env, FAKE_CMAKE_FAIL="1")
                if level:
                    env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
                before = len(self.cmake_calls())
                self.assertNotEqual(self.run_script(env).returncode, 0)
                [call] = self.cmake_calls()[before:]
                self.assertTrue(call.startswith("--build %s -j %s --target " % (self.build, jobs)), call)


if __name__ == "__main__":
    SOURCE, BUILD, OUT = (os.path.abspath(p) for p in sys.argv[1:4])
    del sys.argv[1:4]
    for port in (8085, 27184):
        if answers(port):
            print("skip: 127.0.0.1:%d is taken outside a namespace of this test's own" % port)
            sys.exit(77)
    unittest.main()
