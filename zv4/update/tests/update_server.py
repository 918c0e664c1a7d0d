#!/usr/bin/env python3
"""A loopback update server for the update tests: HTTPS with Basic authentication over a
folder, and an HTTP proxy that only tunnels (CONNECT) and wants its own Basic login.

Prints "server <port>", "proxy <port>", "other <port>" and "silent <port>" on stdout once
all listen; logs
each request ("GET <path> <auth-ok>", "CONNECT <target> <auth-ok>") to --log. Files named
by --slow are sent in small pieces with pauses, so that a client stays alive for a while.
Files named by --redirect are answered, to a client with the login, with a redirect to
another host (http://localhost:<other port>/...), a plain HTTP server that wants a login
of its own and logs what it was sent ("OTHER <path> <Authorization or none>"). Files named
by --endless are answered with a body that never ends (no length; sent until the client
goes). Files named by --trickle are answered with a body of 1 MiB sent one byte every half
second, so that the client's read time-out, which starts again with every byte, never ends
it. The silent port accepts connections and never answers nor reads.
"""
import argparse
import base64
import http.server
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--proxy-user", required=True)
    p.add_argument("--proxy-password", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--slow", action="append", default=[])
    p.add_argument("--redirect", action="append", default=[])
    p.add_argument("--endless", action="append", default=[])
    p.add_argument("--trickle", action="append", default=[])
    a = p.parse_args()
    lock = threading.Lock()

    def log(line):
        with lock, open(a.log, "a") as f:
            f.write(line + "\n")

    class Files(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            ok = self.headers.get("Authorization") == basic(a.user, a.password)
            log(f"GET {self.path} {ok}")
            if not ok:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if os.path.basename(self.path) in a.redirect:
                self.send_response(302)
                self.send_header("Location", f"http://localhost:{other.server_address[1]}/taken{self.path}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if os.path.basename(self.path) in a.endless:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                piece = b"<!-- a list that never ends -->\n" * 2048
                try:
                    while True:
                        self.wfile.write(piece)
                except OSError:
                    pass
                return
            if os.path.basename(self.path) in a.trickle:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(1 << 20))
                self.end_headers()
                self.close_connection = True
                try:
                    while True:
                        self.wfile.write(b"<")
                        self.wfile.flush()
                        time.sleep(0.5)
                except OSError:
                    pass
                return
            path = os.path.join(a.root, self.path.lstrip("/"))
            if ".." in self.path or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = open(path, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if os.path.basename(path) in a.slow:
                for i in range(0, len(data), 2048):
                    self.wfile.write(data[i:i + 2048])
                    self.wfile.flush()
                    time.sleep(0.03)
            else:
                self.wfile.write(data)

    class Other(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            log(f"OTHER {self.path} {self.headers.get('Authorization') or 'none'}")
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="elsewhere"')
            self.send_header("Content-Length", "0")
            self.end_headers()

    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Other)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    class Tunnel(socketserver.StreamRequestHandler):
        def handle(self):
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = self.request.recv(4096)
                if not chunk:
                    return
                head += chunk
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, target = lines[0].split(" ")[:2]
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
            ok = headers.get("proxy-authorization") == basic(a.proxy_user, a.proxy_password)
            log(f"{method} {target} {ok}")
            if method != "CONNECT":
                self.request.sendall(b"HTTP/1.1 405 Tunnels only\r\nContent-Length: 0\r\n\r\n")
                return
            if not ok:
                self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")
                return
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            ends = [self.request, upstream]
            try:
                while True:
                    ready, _, _ = select.select(ends, [], [], 30)
                    if not ready:
                        return
                    for s in ready:
                        data = s.recv(65536)
                        if not data:
                            return
                        (upstream if s is self.request else self.request).sendall(data)
            except OSError:
                return  # either end went away (a client that stopped a download)
            finally:
                upstream.close()

    class ProxyServer(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    proxy = ProxyServer(("127.0.0.1", 0), Tunnel)
    for s in (server, proxy, other):
        threading.Thread(target=s.serve_forever, daemon=True).start()

    # Accepts and holds every connection: no byte is read or sent.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    held = []

    def hold():
        while True:
            try:
                conn, _ = silent.accept()
            except OSError:
                return
            log("SILENT accepted")
            held.append(conn)

    threading.Thread(target=hold, daemon=True).start()
    print(f"server {server.server_address[1]}", flush=True)
    print(f"proxy {proxy.server_address[1]}", flush=True)
    print(f"other {other.server_address[1]}", flush=True)
    print(f"silent {silent.getsockname()[1]}", flush=True)
    # Ends with its parent: stdin closes when the test ends, however it ends.
    sys.stdin.read()


if __name__ == "__main__":
    main()
