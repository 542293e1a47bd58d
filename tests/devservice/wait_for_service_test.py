#!/usr/bin/env python3
"""scripts/wait-for-service against a loopback server that starts listening
late, one that refuses, one that never listens, and a server process that ended.

    wait_for_service_test.py PATH-OF-wait-for-service
"""
import http.server
import subprocess
import sys
import threading
import time
import unittest

SCRIPT = None


class Handler(http.server.BaseHTTPRequestHandler):
    status = 200

    def do_GET(self):
        self.server.seen.append(self.path)
        self.send_response(self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def bound_server(status=200):
    """A server bound to a loopback port that does not listen yet: a connection
    is refused until activate() is called."""
    srv = http.server.HTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
    srv.server_bind()
    srv.seen = []
    srv.status = status
    return srv


def activate(srv):
    srv.server_activate()
    threading.Thread(target=srv.serve_forever, daemon=True).start()


def url_of(srv, path="/api/tarko/public/agent-version"):
    return f"http://127.0.0.1:{srv.server_address[1]}{path}"


def run(*args, timeout=60):
    return subprocess.run([SCRIPT, *args], capture_output=True, text=True, timeout=timeout)


class WaitForService(unittest.TestCase):
    def test_waits_until_the_server_listens(self):
        srv = bound_server()
        self.addCleanup(srv.server_close)
        waiter = subprocess.Popen([SCRIPT, url_of(srv), "60"], stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        self.assertIsNone(waiter.poll(), "it returned before anything answered")
        activate(srv)
        self.addCleanup(srv.shutdown)
        _, err = waiter.communicate(timeout=60)
        self.assertEqual(waiter.returncode, 0, err)
        self.assertEqual(srv.seen[-1:], ["/api/tarko/public/agent-version"])

    def test_any_http_status_is_an_answer(self):
        srv = bound_server(status=500)
        self.addCleanup(srv.server_close)
        activate(srv)
        self.addCleanup(srv.shutdown)
        self.assertEqual(run(url_of(srv), "10").returncode, 0)

    def test_gives_up_after_the_bound_with_a_message(self):
        srv = bound_server()
        self.addCleanup(srv.server_close)
        done = run(url_of(srv), "0.5")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, f"wait-for-service: {url_of(srv)} did not answer within 0.5 s\n")

    def test_gives_up_at_once_when_the_server_process_ended(self):
        srv = bound_server()
        self.addCleanup(srv.server_close)
        ended = subprocess.Popen(["true"])
        ended.wait()
        done = run(url_of(srv), "60", str(ended.pid))
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, f"wait-for-service: process {ended.pid} ended before {url_of(srv)} answered\n")


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
