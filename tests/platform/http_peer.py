#!/usr/bin/env python3
"""Loopback HTTP peer for the client tests: binds 127.0.0.1 on a free port,
writes "http://127.0.0.1:PORT" to the file named by the first argument and
serves until it is ended.

Routes:
  /r/N          302 to /r/N-1; /r/0 answers 200 "arrived"
  /slow         200 with a declared length, one byte every 200 ms for 60 s
  /missing      404 with a body
  /empty        200 with an empty body
  /headers      200, the request's headers as "name: value" lines
  /big/N        200 with N bytes of "x"
  /body/TEXT    200 with TEXT as the body
  /drip-head    200 whose head arrives one byte every 100 ms, for about 6 s
  /two-lengths  200 with Content-Length 5 and Content-Length 3
  /same-lengths 200 with Content-Length 5 given twice
  /cut          200 with Content-Length 10 whose connection closes after 4 bytes
POST /headers   as GET /headers, after reading the request body
"""
import http.server
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data, delay=0.0):
        """Writes bytes as they are, one at a time when delay is set, and closes."""
        self.close_connection = True
        if delay:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(delay)
        else:
            self.wfile.write(data)
            self.wfile.flush()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path == "/headers":
            self.do_GET()
        else:
            self.reply(404, b"no route")

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/")
        try:
            if parts[0] == "r" and len(parts) == 2:
                n = int(parts[1])
                if n <= 0:
                    self.reply(200, b"arrived")
                else:
                    self.reply(302, b"", [("Location", "/r/%d" % (n - 1))])
            elif path == "/slow":
                self.send_response(200)
                self.send_header("Content-Length", "300")
                self.end_headers()
                self.wfile.flush()
                for _ in range(300):
                    self.wfile.write(b"s")
                    self.wfile.flush()
                    time.sleep(0.2)
            elif path == "/drip-head":
                head = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Drip: " + b"d" * 16 + b"\r\n\r\n"
                self.raw(head, delay=0.1)
                self.raw(b"ok")
            elif path == "/two-lengths":
                self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nabcde")
            elif path == "/same-lengths":
                self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde")
            elif path == "/cut":
                self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd")
            elif path == "/missing":
                self.reply(404, b"not here")
            elif path == "/empty":
                self.reply(200, b"")
            elif path == "/headers":
                lines = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
                self.reply(200, lines.encode("utf-8"))
            elif parts[0] == "big" and len(parts) == 2:
                self.reply(200, b"x" * int(parts[1]))
            elif parts[0] == "body" and len(parts) == 2:
                self.reply(200, parts[1].encode("utf-8"))
            else:
                self.reply(404, b"no route")
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    url = "http://127.0.0.1:%d" % server.server_address[1]
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(url + "\n")
    os.replace(tmp, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
