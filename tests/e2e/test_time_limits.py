"""End-to-end tests of the time limits of a download with the binary's real limits: servers
that drip and proxies that never answer are cut off instead of holding the run."""

import socket
import subprocess

from download_support import DownloadCase, b, quote
from gvo_e2e import BIN
from servers.raw_server import RawServer


class SilentListener:
    """Takes TCP connections (the kernel completes them) and never says a word."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class TimeLimitTest(DownloadCase):
    """The real limits, through the binary: each run is cut off after the connect limit or a
    low-speed window (30 s) instead of waiting for the drip to end; all run at once."""

    def test_drips_and_silent_proxies(self):
        drip = "abcdefghijklmnopqrstuvwxyz0123456789"
        srv = RawServer({
            "/ov/body/a.yaml": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
                                {"drip": drip, "every": 2}],
            # libcurl hands over header lines once complete; these are short.
            "/ov/head/a.yaml": [{"drip": "HTTP/1.1 200 OK\r\n" + "X-A: 1\r\n" * 40
                                 + "Content-Length: 2\r\n\r\nok", "every": 0.5}],
        }).start()
        self.addCleanup(srv.stop)
        silent = SilentListener()
        self.addCleanup(silent.close)
        quiet = "127.0.0.1:%d" % silent.port
        url = srv.url + "/ov"
        cases = [
            ("body", url, {}, lambda u: (b"net/http: timeout reading response body: less than "
                                         b"1024 bytes in 30s")),
            ("head", url, {}, lambda u: (b"Get " + quote(u) + b": net/http: timeout awaiting "
                                         b"response headers: less than 1024 bytes in 30s")),
            ("c", "https://far.invalid/ov", {"HTTPS_PROXY": "http://" + quiet},
             lambda u: (b"Get " + quote(u) + b": proxyconnect tcp: proxy " + b(quiet)
                        + b" did not open the tunnel (CONNECT) within 30s")),
            ("c", "http://far.invalid/ov", {"HTTP_PROXY": "socks5://" + quiet},
             lambda u: (b"Get " + quote(u) + b": socks connect: proxy " + b(quiet)
                        + b" did not complete the SOCKS handshake within 30s")),
        ]
        runs = []
        for i, (chart, base_url, env, line) in enumerate(cases):
            base = self.mkdir("case%d" % i)
            proc = subprocess.Popen([BIN, "-d", "-u", base_url, "-p", base, "-c", chart, "a"],
                                    cwd=self.tmp, env=self.env(**env), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            runs.append((proc, base_url, base, chart, line))
        for proc, base_url, base, chart, line in runs:
            with self.subTest(url=base_url, chart=chart):
                out, err = proc.communicate(timeout=150)
                self.assertReport((proc.returncode, out, err), url=base_url, base=base,
                                  chart=chart, features=["a"], outcomes=[line])
                self.assertEqual(self.tree(base), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
