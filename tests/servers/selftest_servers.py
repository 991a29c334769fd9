"""Quick check of the loopback test servers with the curl CLI and raw sockets.

    python3 -m unittest -v servers.selftest_servers     # from the repo root
    python3 tests/servers/selftest_servers.py                  # or as a script
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# tests/ (for the servers' package) and the tests' rule for missing tools.
for _path in (_TESTS, os.path.join(_TESTS, "e2e")):
    if _path not in sys.path:
        sys.path.insert(0, _path)

from needs import missing, need_tool  # noqa: E402
from servers.certs import make_certs  # noqa: E402
from servers.http_server import TestServer, redirect_chain, unused_port  # noqa: E402
from servers.nghttpd import Nghttpd  # noqa: E402
from servers.relay import Relay  # noqa: E402
from servers.proxy import ForwardProxy  # noqa: E402

CURL = None
TMP = None
_CERTS = None


def setUpModule():
    global TMP, CURL
    CURL = need_tool("curl", "curl")
    TMP = tempfile.mkdtemp(prefix="gvo-servers-")


def certs():
    """The test certificates, made on first use (the tests without TLS need no openssl)."""
    global _CERTS
    if _CERTS is None:
        need_tool("openssl", "openssl")
        _CERTS = make_certs(os.path.join(TMP, "certs"))
    return _CERTS


def tearDownModule():
    if TMP:
        shutil.rmtree(TMP, ignore_errors=True)


def curl(*args, env=None, timeout=20):
    # No proxy from the caller's environment may leak into these checks.
    e = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    e.update(env or {})
    return subprocess.run([CURL, "-sS", *args], capture_output=True, timeout=timeout, env=e)


def raw_get(port, target, host="127.0.0.1", extra=b""):
    """One request on a fresh socket; returns everything until the server closes."""
    with socket.create_connection((host, port), timeout=5) as s:
        s.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: x\r\n" + extra +
                  b"Connection: close\r\n\r\n")
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                return b"".join(chunks)
            chunks.append(data)


def status_line(reply: bytes) -> bytes:
    return reply.split(b"\r\n", 1)[0]


class OriginTests(unittest.TestCase):
    ROUTES = {
        "/a": {"body": "a: 1\n"},
        "/no-reason": {"status": 404, "no_reason": True, "body": "x"},
        "/blanks": {"status": 404, "reason": "Not Found  "},
        "/tea": {"status": 418, "reason": "Teapot Thing"},
        "/gz": {"gzip": True, "body": "g: 1\n" * 50},
        "/br": {"encoding": "br", "body_b64": "iwOAYWJjAw=="},
        "/die": {"die_after": 10, "length": 1000},
        "/stall": {"stall_after": 4, "stall_seconds": 0.5, "length": 12},
        "/big": {"big": 3 * 1024 * 1024 + 7},
        "/auth": {"auth": "u:p", "body": "ok\n"},
        "/noloc": {"status": 302},
        "/big404": {"status": 404, "body_size": 200000},
        "/chunked": {"chunked": True, "chunk_size": 3, "body": "abcdefgh"},
        "/seq": [{"status": 500}, {"body": "second\n"}],
        **redirect_chain("/r", 3, "/a"),
    }

    def setUp(self):
        self.files = os.path.join(TMP, "files")
        os.makedirs(os.path.join(self.files, "chart"), exist_ok=True)
        with open(os.path.join(self.files, "chart", "x.yaml"), "w") as f:
            f.write("x: 1\n")
        with open(os.path.join(TMP, "secret"), "w") as f:
            f.write("secret\n")
        self.srv = TestServer(self.ROUTES, files={"/base": self.files}).start()
        self.addCleanup(self.srv.stop)

    def test_keep_alive_two_urls_one_connection(self):
        u = self.srv.url
        r = curl("--http1.1", u + "/a", u + "/a")
        self.assertEqual(r.stdout, b"a: 1\na: 1\n")
        self.assertEqual(self.srv.connections, 1)
        self.assertEqual([q.connection for q in self.srv.requests], [1, 1])

    def test_connection_reused_after_large_404(self):
        u = self.srv.url
        r = curl(u + "/big404", "-o", "/dev/null", u + "/a")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"a: 1\n")
        self.assertEqual(self.srv.connections, 1)

    def test_request_recorded_raw(self):
        r = curl("-H", "Cookie: c=1", "-e", "http://ref/", "-A", "agent/1", "-u", "a:b",
                 self.srv.url + "//x/y?q=1")
        self.assertIn(b"404 page not found", r.stdout)
        req = self.srv.requests[-1]
        self.assertEqual(req.method, "GET")
        self.assertEqual(req.path, "//x/y?q=1")
        self.assertEqual(req.headers["referer"], "http://ref/")
        self.assertEqual(req.headers["User-Agent"], "agent/1")
        self.assertEqual(req.headers["cookie"], "c=1")
        self.assertTrue(req.headers["Authorization"].startswith("Basic "))
        self.assertEqual(req.headers["Host"], "127.0.0.1:%d" % self.srv.port)

    def test_header_names_in_any_case(self):
        # The tests check that a header is absent by name; a name sent in other letters must
        # still count as sent, or those checks could never fail.
        raw_get(self.srv.port, "/a",
                extra=b"referer: http://r/\r\nCOOKIE: c=1\r\nauthorization: Basic eDp5\r\n")
        headers = self.srv.requests[-1].headers
        for name in ("Referer", "Cookie", "Authorization"):
            self.assertIn(name, headers)
        self.assertEqual(headers.get("Cookie"), "c=1")
        self.assertEqual(headers.get_all("REFERER"), ["http://r/"])

    def test_status_lines(self):
        p = self.srv.port
        self.assertEqual(status_line(raw_get(p, "/no-reason")), b"HTTP/1.1 404")
        self.assertEqual(status_line(raw_get(p, "/blanks")), b"HTTP/1.1 404 Not Found  ")
        self.assertEqual(status_line(raw_get(p, "/tea")), b"HTTP/1.1 418 Teapot Thing")
        reply = raw_get(p, "/nowhere")
        self.assertEqual(status_line(reply), b"HTTP/1.1 404 Not Found")
        self.assertTrue(reply.endswith(b"404 page not found\n"))

    def test_gzip_and_other_encoding(self):
        u = self.srv.url
        self.assertEqual(curl("--compressed", u + "/gz").stdout, b"g: 1\n" * 50)
        plain = raw_get(self.srv.port, "/gz")
        self.assertNotIn(b"Content-Encoding", plain)
        zipped = raw_get(self.srv.port, "/gz", extra=b"Accept-Encoding: gzip\r\n")
        self.assertIn(b"Content-Encoding: gzip", zipped)
        self.assertEqual(self.srv.requests[-1].headers["Accept-Encoding"], "gzip")
        br = raw_get(self.srv.port, "/br")
        self.assertIn(b"Content-Encoding: br", br)
        self.assertTrue(br.endswith(base64.b64decode("iwOAYWJjAw==")))

    def test_die_and_stall(self):
        u = self.srv.url
        r = curl(u + "/die", "-o", "/dev/null")
        self.assertEqual(r.returncode, 18, r.stderr)  # partial file
        t = time.monotonic()
        r = curl(u + "/stall")
        self.assertGreaterEqual(time.monotonic() - t, 0.45)
        self.assertEqual(len(r.stdout), 12)

    def test_big_chunked_sequence(self):
        u = self.srv.url
        r = curl(u + "/big", "-o", "/dev/null", "-w", "%{size_download}")
        self.assertEqual(r.stdout, str(3 * 1024 * 1024 + 7).encode())
        self.assertEqual(curl(u + "/chunked").stdout, b"abcdefgh")
        self.assertIn(b"Transfer-Encoding: chunked", raw_get(self.srv.port, "/chunked"))
        r = curl("-w", " %{response_code}\n", u + "/seq", u + "/seq", u + "/seq")
        self.assertEqual(r.stdout.splitlines()[-2:], [b"second", b" 200"])
        self.assertIn(b" 500", r.stdout.splitlines()[0])

    def test_auth(self):
        u = self.srv.url
        self.assertEqual(curl("-w", "%{response_code}", "-o", "/dev/null", u + "/auth").stdout,
                         b"401")
        self.assertEqual(curl("-u", "u:p", u + "/auth").stdout, b"ok\n")
        self.assertEqual(curl("-w", "%{response_code}", "-o", "/dev/null", "-u", "u:q",
                              u + "/auth").stdout, b"401")

    def test_redirects(self):
        u = self.srv.url
        r = curl("-L", "--referer", ";auto", u + "/r/1")
        self.assertEqual(r.stdout, b"a: 1\n")
        self.assertEqual(self.srv.paths, ["/r/1", "/r/2", "/r/3", "/a"])
        self.assertEqual(self.srv.requests[-1].headers["Referer"], u + "/r/3")
        self.assertEqual(curl("-L", "--max-redirs", "2", u + "/r/1").returncode, 47)
        reply = raw_get(self.srv.port, "/noloc")
        self.assertEqual(status_line(reply), b"HTTP/1.1 302 Found")
        self.assertNotIn(b"Location", reply)

    def test_files_prefix(self):
        u = self.srv.url
        self.assertEqual(curl(u + "/base/chart/x.yaml").stdout, b"x: 1\n")
        self.assertEqual(status_line(raw_get(self.srv.port, "/base/chart/none.yaml")),
                         b"HTTP/1.1 404 Not Found")
        # Escapes out of the served directory are refused.
        for target in ("/base/../secret", "/base/%2e%2e/secret", "/base/chart/../../secret"):
            self.assertEqual(status_line(raw_get(self.srv.port, target)),
                             b"HTTP/1.1 404 Not Found", target)

    def test_set_route_and_reset(self):
        self.srv.set_route("/new", {"status": 201, "body": "n"})
        self.assertEqual(curl("-w", " %{response_code}", self.srv.url + "/new").stdout, b"n 201")
        self.srv.reset()
        self.assertEqual((self.srv.requests, self.srv.connections), ([], 0))


class DelayTests(unittest.TestCase):
    def test_connect_delay_once_per_connection(self):
        with TestServer({"/a": {"body": "a"}}, connect_delay_ms=400, request_delay_ms=50) as srv:
            t = time.monotonic()
            r = curl(srv.url + "/a", srv.url + "/a")
            took = time.monotonic() - t
            self.assertEqual(r.stdout, b"aa")
            self.assertEqual(srv.connections, 1)
            self.assertGreaterEqual(took, 0.5)
            self.assertLess(took, 0.8 + 0.5)  # connect delay not paid twice

    def test_stop_does_not_wait_for_stalled_reply(self):
        srv = TestServer({"/s": {"stall_after": 1, "stall_seconds": 30, "length": 5}}).start()
        proc = subprocess.Popen([CURL, "-s", srv.url + "/s"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(srv.wait_for_requests(1, timeout=5))
            t = time.monotonic()
            srv.stop()
            self.assertLess(time.monotonic() - t, 3)
            self.assertIsNotNone(proc.wait(timeout=5))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_handshake_delay_and_refused_port(self):
        with TestServer({}, tls=certs().server, handshake_delay_ms=3000) as srv:
            t = time.monotonic()
            r = curl("--connect-timeout", "0.5", "--cacert", certs().ca_cert, srv.url + "/a")
            self.assertEqual(r.returncode, 28, r.stderr)  # time-out
            self.assertLess(time.monotonic() - t, 2.5)
        r = curl("http://127.0.0.1:%d/a" % unused_port())
        self.assertEqual(r.returncode, 7, r.stderr)  # could not connect

    def test_ipv6_loopback(self):
        for scheme in ("http", "https"):
            with self.subTest(scheme):
                tls = certs().server if scheme == "https" else None
                try:
                    srv = TestServer({"/a": {"body": "six"}}, tls=tls, host="::1").start()
                except OSError as e:
                    missing("no IPv6 loopback: %s" % e)
                with srv:
                    self.assertTrue(srv.url.startswith(scheme + "://[::1]:"))
                    trust = ["--cacert", certs().ca_cert] if tls else []
                    r = curl("-g", *trust, srv.url + "/a")
                    self.assertEqual(r.stdout, b"six", r.stderr)
                    self.assertEqual(srv.paths, ["/a"])


class TLSTests(unittest.TestCase):
    def test_https_http11_and_http2_fallback(self):
        with TestServer({"/a": {"body": "a"}}, tls=certs().server) as srv:
            u = srv.url
            self.assertTrue(u.startswith("https://127.0.0.1:"))
            r = curl("--http1.1", "--cacert", certs().ca_cert, u + "/a", u + "/a")
            self.assertEqual(r.stdout, b"aa", r.stderr)
            self.assertEqual(srv.connections, 1)
            r = curl("--http2", "--cacert", certs().ca_cert, "-w", " %{http_version}", u + "/a")
            self.assertEqual(r.stdout, b"a 1.1")
            self.assertEqual(srv.connection_info[-1]["alpn"], "http/1.1")
            r = curl("--cacert", certs().ca_cert, srv.url_for("/a", host="localhost"))
            self.assertEqual(r.stdout, b"a", r.stderr)

    def test_plain_http_on_the_tls_port(self):
        with TestServer({"/a": {"body": "a"}}, tls=certs().server, also_plain=True) as srv:
            r = curl("--cacert", certs().ca_cert, srv.url + "/a",
                     srv.url_for("/a", scheme="http"))
            self.assertEqual(r.stdout, b"aa", r.stderr)
            self.assertEqual(srv.connections, 2)
            info = srv.connection_info
            self.assertIn(info[0].get("tls_version"), ("TLSv1.2", "TLSv1.3"))
            self.assertNotIn("tls_version", info[1])
        with TestServer({"/a": {"body": "a"}}, tls=certs().server) as srv:
            r = curl(srv.url_for("/a", scheme="http"))
            self.assertNotEqual(r.returncode, 0, "without also_plain the port speaks TLS only")

    def test_tls12_plain_rsa(self):
        with TestServer({"/a": {"body": "a"}}, tls=certs().server, tls_max_version="1.2",
                        ciphers="AES128-GCM-SHA256") as srv:
            r = curl("--cacert", certs().ca_cert, srv.url + "/a")
            self.assertEqual(r.stdout, b"a", r.stderr)
            info = srv.connection_info[-1]
            self.assertEqual((info["tls_version"], info["cipher"]), ("TLSv1.2", "AES128-GCM-SHA256"))

    def test_bad_certificates_are_rejected(self):
        for pair in (certs().untrusted, certs().wrong_host, certs().expired):
            with TestServer({"/a": {"body": "a"}}, tls=pair) as srv:
                r = curl("--cacert", certs().ca_cert, srv.url + "/a")
                self.assertEqual(r.returncode, 60, (pair, r.stderr))
                self.assertEqual(srv.requests, [])
                self.assertEqual(srv.connections, 1)
                if pair == certs().wrong_host:
                    continue  # curl checks the name after the handshake and just hangs up
                # The server notices the abort in its own handler thread.
                for _ in range(100):
                    if "tls_error" in srv.connection_info[0]:
                        break
                    time.sleep(0.02)
                self.assertIn("tls_error", srv.connection_info[0])

    def test_ca_dir(self):
        # The CA file given trusts only a certificate unrelated to the server's, and curl's own
        # bundle may not exist at all: success means the hashed directory was read.
        other = ("--cacert", certs().untrusted_cert)
        with TestServer({"/a": {"body": "a"}}, tls=certs().server) as srv:
            r = curl(*other, "--capath", certs().ca_dir, srv.url + "/a")
            self.assertEqual(r.stdout, b"a", r.stderr)
            r = curl(*other, "--capath", os.path.dirname(certs().ca_dir), srv.url + "/a")
            self.assertEqual(r.returncode, 60, r.stderr)  # certificate not trusted


class ProxyTests(unittest.TestCase):
    def setUp(self):
        self.origin = TestServer({"/a": {"body": "a"}, "/tea": {"status": 418, "reason": "T  "},
                                  "/die": {"die_after": 3, "length": 10}}).start()
        self.addCleanup(self.origin.stop)
        self.tls_origin = TestServer({"/s": {"body": "s"}}, tls=certs().server).start()
        self.addCleanup(self.tls_origin.stop)

    def test_forward_and_connect(self):
        with ForwardProxy(host_map={"far.example.invalid": "127.0.0.1:%d" % self.origin.port}
                          ) as proxy:
            o = self.origin.url
            r = curl("-x", proxy.url, o + "/a", o + "/a")
            self.assertEqual(r.stdout, b"aa", r.stderr)
            self.assertEqual(proxy.request_lines,
                             ["GET %s/a HTTP/1.1" % o, "GET %s/a HTTP/1.1" % o])
            self.assertEqual(proxy.connections, 1)
            self.assertEqual(self.origin.paths, ["/a", "/a"])
            self.assertNotIn("Proxy-Connection", self.origin.requests[0].headers)

            r = curl("-i", "-x", proxy.url, o + "/tea")
            self.assertTrue(r.stdout.startswith(b"HTTP/1.1 418 T  \r\n"), r.stdout)
            self.assertEqual(curl("-x", proxy.url, o + "/die").returncode, 18)

            r = curl("-x", proxy.url, "http://far.example.invalid/a")
            self.assertEqual(r.stdout, b"a", r.stderr)
            self.assertEqual(proxy.requests[-1].upstream, "127.0.0.1:%d" % self.origin.port)

            r = curl("-x", proxy.url, "--cacert", certs().ca_cert, self.tls_origin.url + "/s")
            self.assertEqual(r.stdout, b"s", r.stderr)
            last = proxy.requests[-1]
            self.assertEqual(last.request_line,
                             "CONNECT 127.0.0.1:%d HTTP/1.1" % self.tls_origin.port)
            self.assertEqual(last.outcome, "tunnel")

            r = curl("-w", "%{response_code}", "-o", "/dev/null", "-x", proxy.url,
                     "http://192.0.2.1/x")
            self.assertEqual(r.stdout, b"403")

    def test_auth_and_refused_connect(self):
        with ForwardProxy(auth="pu:pp", connect_status=403) as proxy:
            o = self.origin.url
            r = curl("-w", "%{response_code}", "-o", "/dev/null", "-x", proxy.url, o + "/a")
            self.assertEqual(r.stdout, b"407")
            r = curl("-x", proxy.url.replace("http://", "http://pu:pp@"), o + "/a")
            self.assertEqual(r.stdout, b"a")
            r = curl("-x", proxy.url.replace("http://", "http://pu:pp@"), "--cacert",
                     certs().ca_cert, self.tls_origin.url + "/s")
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(proxy.requests[-1].outcome, "403")


class Http2Tests(unittest.TestCase):
    def setUp(self):
        need_tool("nghttpd", "nghttp2-server")

    def test_nghttpd_serves_h2(self):
        docs = os.path.join(TMP, "h2docs")
        os.makedirs(os.path.join(docs, "c"), exist_ok=True)
        with open(os.path.join(docs, "c", "a.yaml"), "w") as f:
            f.write("h2: 1\n")
        with Nghttpd(docs, certs().server_cert, certs().server_key) as h2:
            r = curl("--cacert", certs().ca_cert, "-w", " %{http_version} %{response_code}",
                     "-o", "/dev/null", h2.url + "/c/a.yaml", "-o", "/dev/null",
                     h2.url + "/c/none.yaml")
            self.assertEqual(r.stdout.split(), [b"2", b"200", b"2", b"404"], r.stderr)
            deadline = time.monotonic() + 5
            while len(h2.paths) < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(h2.paths, ["/c/a.yaml", "/c/none.yaml"])
            self.assertEqual(h2.alpn, ["h2"])
            self.assertEqual(h2.connections, 1)
            self.assertTrue(h2.requests[0]["headers"]["user-agent"].startswith("curl/"))
            proc = h2._proc
        self.assertIsNotNone(proc.poll())


class RelayTests(unittest.TestCase):
    def test_round_trips_cost_the_rtt(self):
        # An echo server behind the relay: the first byte also waits for the connection's extra
        # round trip, later ones one RTT each, and every byte arrives intact and in order.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)

        def echo():
            conn, _ = listener.accept()
            with conn:
                while data := conn.recv(64):
                    conn.sendall(data)

        threading.Thread(target=echo, daemon=True).start()
        with Relay("127.0.0.1", listener.getsockname()[1], rtt_ms=100) as relay:
            with socket.create_connection(("127.0.0.1", relay.port)) as s:
                times = []
                for byte in (b"a", b"b"):
                    start = time.monotonic()
                    s.sendall(byte)
                    self.assertEqual(s.recv(64), byte)
                    times.append(time.monotonic() - start)
            self.assertEqual(relay.accepted, 1)
        self.assertGreaterEqual(times[0], 0.19)
        self.assertGreaterEqual(times[1], 0.095)
        self.assertLess(times[1], times[0])


class CommandLineTests(unittest.TestCase):
    def test_script_mode(self):
        d = tempfile.mkdtemp(dir=TMP)
        routes, port_file, log = (os.path.join(d, n) for n in ("r.json", "port", "log"))
        with open(routes, "w") as f:
            json.dump({"routes": {"/a": {"body": "cli"}}, "connect_delay_ms": 0}, f)
        tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        proc = subprocess.Popen(
            [sys.executable, "-m", "servers.http_server", "--routes", routes,
             "--port-file", port_file, "--log", log, "--cert", certs().server_cert,
             "--key", certs().server_key, "--max-lifetime", "60"], cwd=tests)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(port_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(port_file) as f:
                port = int(f.read())
            r = curl("--cacert", certs().ca_cert, "https://127.0.0.1:%d/a" % port)
            self.assertEqual(r.stdout, b"cli", r.stderr)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(log) as f:
            events = [json.loads(line) for line in f]
        reqs = [e for e in events if e["event"] == "request"]
        self.assertEqual([(e["path"], e["connection"]) for e in reqs], [("/a", 1)])
        self.assertIn("tls", [e["event"] for e in events])


if __name__ == "__main__":
    unittest.main()
