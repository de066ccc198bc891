#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 through which alone a mirror is reached.

A request for http://HOST.invalid/PATH is fetched from http://HOST/PATH and
answered as it comes; one for any other host is answered 502. No name look-up
knows a .invalid host, so a program that does not go through the proxy
fetches nothing. Prints its port on a line once it listens, and counts the
requests it forwarded in COUNT_FILE.

Usage: proxy.py COUNT_FILE
"""
import http.client
import http.server
import sys
import threading
import urllib.parse

COUNT_FILE = sys.argv[1]
count_lock = threading.Lock()
forwarded = 0
# Hop-by-hop headers, which a proxy does not pass on.
HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
       "transfer-encoding", "upgrade"}


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def forward(self, method):
        global forwarded
        address = urllib.parse.urlsplit(self.path)
        host = address.hostname or ""
        if address.scheme != "http" or not host.endswith(".invalid"):
            self.refuse(502)
            return
        with count_lock:
            forwarded += 1
            with open(COUNT_FILE, "w") as out:
                out.write(f"{forwarded}\n")
        upstream = http.client.HTTPConnection(host[: -len(".invalid")], address.port or 80,
                                              timeout=60)
        path = address.path or "/"
        if address.query:
            path += "?" + address.query
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        headers["Host"] = host[: -len(".invalid")]
        try:
            upstream.request(method, path, headers=headers)
            answer = upstream.getresponse()
        except OSError:
            self.refuse(504)
            return
        self.send_response(answer.status, answer.reason)
        length = answer.getheader("Content-Length")
        for name, value in answer.getheaders():
            if name.lower() not in HOP:
                self.send_header(name, value)
        if length is None and method != "HEAD" and answer.status not in (204, 304):
            # Without a length the end of the body is the end of the connection.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if method != "HEAD":
            while True:
                piece = answer.read(65536)
                if not piece:
                    break
                self.wfile.write(piece)
        upstream.close()

    def do_GET(self):
        self.forward("GET")

    def do_HEAD(self):
        self.forward("HEAD")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
