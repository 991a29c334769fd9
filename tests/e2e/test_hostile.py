"""End-to-end tests of the download against hostile input: passwords of every shape, names that
would change the URL, replies with broken framing, texts aimed at the terminal and international
host names. Servers and proxies that drip or say nothing are in test_time_limits.py."""

import base64
import os

from download_support import (FOUND, OK, DownloadCase, ForwardProxy, b, get_line, quote,
                              unused_port)
from servers.raw_server import RawServer

# Passwords holding every character that ends a part of a URL, and blanks. Those that a URL
# can carry as they are parse; the others make the download URL unparsable.
PASSWORDS = ["pa/ss", "pa#ss", "pa?ss", "pa@ss", "pa:ss", "pa%ss", "pa ss", "pa%41ss", "/pass",
             "p/a#s?s@w:o%r d"]
PARSEABLE = {"pa@ss": "pa@ss", "pa:ss": "pa:ss", "pa%41ss": "paAss"}  # password -> as sent
# What none of the outputs may hold: each password as given and as decoded.
SECRETS = sorted(set(PASSWORDS) | set(PARSEABLE.values()))


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


class CredentialTest(DownloadCase):
    """A password is never printed, whatever it holds, on any line that shows a URL."""

    def run_checked(self, args, env=None):
        """Runs the binary and checks that no password of the table shows in its output."""
        outcome = self.gvo(args, env=env)
        for secret in SECRETS:
            self.assertNoSecret(outcome, secret)
        return outcome

    def test_download_lines(self):
        srv = self.server()
        closed = unused_port()
        for i, pw in enumerate(PASSWORDS):
            for desc, port in (("served", srv.port), ("refused", closed)):
                with self.subTest(password=pw, server=desc):
                    srv.set_route("/ov/c/a.yaml", {"auth": "user:" + PARSEABLE.get(pw, ""),
                                                   "body": "a: %d\n" % i})
                    url = "http://user:%s@127.0.0.1:%d/ov" % (pw, port)
                    shown = "http://user:***@127.0.0.1:%d/ov" % port
                    base = self.mkdir("%s%d" % (desc, i))
                    if pw not in PARSEABLE:
                        line = lambda u: (b"parse " + quote(u)  # noqa: E731
                                          + b": net/url: invalid userinfo")
                    elif desc == "served":
                        line = OK
                    else:
                        line = lambda u: get_line(u)  # noqa: E731
                    self.assertReport(self.run_checked(["-d", "-u", url, "-p", base, "-c", "c",
                                                        "a"]),
                                      url=url, shown_url=shown, base=base, chart="c",
                                      features=["a"], outcomes=[line])
                    if line is OK:
                        self.assertEqual(srv.requests[-1].headers.get("Authorization"),
                                         basic("user:" + PARSEABLE[pw]))

    def test_settings_line_and_a_name_with_an_at(self):
        srv = self.server({"/ov/c/x@y.yaml": {"status": 404}})
        for i, pw in enumerate(PASSWORDS):
            with self.subTest(password=pw):
                url = "http://user:%s@127.0.0.1:%d/ov" % (pw, srv.port)
                shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
                base = self.mkdir("case%d" % i)
                _, _, err = self.run_checked(["-u", url, "-p", base, "-c", "c", "x@y"])
                self.assertTrue(err.startswith(b"Base URL: " + b(shown) + b"\n"), err)
        # The "@" of a feature is no end of a password: the lines show the name as it is.
        url = "http://user:pa@ss@127.0.0.1:%d/ov" % srv.port
        shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
        base = self.mkdir("at")
        self.assertReport(self.run_checked(["-d", "-u", url, "-p", base, "-c", "c", "x@y"]),
                          url=url, shown_url=shown, base=base, chart="c", features=["x@y"],
                          outcomes=[lambda u: b"failed to download " + u + b": 404 Not Found"])

    def test_location_lines(self):
        srv = self.server()
        for i, pw in enumerate(PASSWORDS):
            target = "http://user:%s@127.0.0.1:%d" % (pw, srv.port)
            srv.set_route("/loop", {"status": 302, "redirect": target + "/loop"})
            shown_target = "http://user:***@127.0.0.1:%d" % srv.port
            url = "http://127.0.0.1:%d/ov" % srv.port
            cases = [
                # A redirect loop: the limit's line names the last Location, which carries the
                # password.
                ("loop", target + "/loop", shown_target + "/loop"),
                # A Location that can't be parsed, whatever the password holds.
                ("bad escape", target + "/%zz", shown_target + "/%zz"),
            ]
            for desc, location, shown in cases:
                with self.subTest(password=pw, location=desc):
                    srv.set_route("/ov/c/a.yaml", {"status": 302, "redirect": location})
                    if desc == "loop" and pw in PARSEABLE:
                        line = b"Get " + quote(shown) + b": stopped after 10 redirects"
                    else:
                        cause = (b'invalid URL escape "%zz"' if pw in PARSEABLE
                                 else b"net/url: invalid userinfo")
                        line = (b"Get " + quote(url + "/c/a.yaml")
                                + b": failed to parse Location header " + quote(shown)
                                + b": parse " + quote(shown) + b": " + cause)
                    base = self.mkdir("%s%d" % (desc.replace(" ", ""), i))
                    self.assertReport(self.run_checked(["-d", "-u", url, "-p", base, "-c", "c",
                                                        "a"]),
                                      url=url, base=base, chart="c", features=["a"],
                                      outcomes=[line])

    def test_proxy_variables(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "via: proxy\n"}})
        url = "http://far.invalid:%d/ov" % origin.port
        for i, pw in enumerate(PASSWORDS):
            proxy = ForwardProxy(host_map={"far.invalid": "127.0.0.1:%d" % origin.port},
                                 auth="user:" + PARSEABLE.get(pw, "x"))
            proxy.start()
            self.addCleanup(proxy.stop)
            for name, value, shown in (
                    ("HTTP_PROXY", "http://user:%s@127.0.0.1:%d" % (pw, proxy.port),
                     "http://user:***@127.0.0.1:%d" % proxy.port),
                    ("http_proxy", "user:%s@127.0.0.1:%d" % (pw, proxy.port),
                     "user:***@127.0.0.1:%d" % proxy.port)):
                with self.subTest(password=pw, variable=name):
                    base = self.mkdir("%s%d" % (name, i))
                    if pw in PARSEABLE:
                        line = OK
                    else:
                        line = (b"Get " + quote(url + "/c/a.yaml") + b": invalid proxy address "
                                + quote(shown) + b" in " + b(name)
                                + b": net/url: invalid userinfo")
                    self.assertReport(self.run_checked(["-d", "-u", url, "-p", base, "-c", "c",
                                                        "a"], env=self.env(**{name: value})),
                                      url=url, base=base, chart="c", features=["a"],
                                      outcomes=[line])
                    if line is OK:
                        self.assertEqual(proxy.requests[-1].headers.get("Proxy-Authorization"),
                                         basic("user:" + PARSEABLE[pw]))
                    else:
                        self.assertEqual(proxy.connections, 0, "nothing is dialled")


class NameTest(DownloadCase):
    """Names with '#', '?' or '%' are asked for as they are, and found again by later runs."""

    def test_reserved_characters_in_names(self):
        srv = self.server({"/ov/c/x": {"body": "wrong: the part before #\n"},
                           "/ov/c/x?y.yaml": {"body": "wrong: a query\n"},
                           "/ov/c/A.yaml": {"body": "wrong: decoded\n"}})
        url = srv.url + "/ov"
        cases = [
            # chart, subchart, feature, request target, stored at
            ("c", "", "x#y", "/ov/c/x%23y.yaml", "c/x#y.yaml"),
            ("c", "", "x?y", "/ov/c/x%3Fy.yaml", "c/x?y.yaml"),
            ("c", "", "%41", "/ov/c/%2541.yaml", "c/%41.yaml"),
            ("c", "", "100%", "/ov/c/100%25.yaml", "c/100%.yaml"),
            ("c#1", "s?2", "a", "/ov/c%231/s%3F2/a.yaml", "c#1/s?2/a.yaml"),
            ("c/d#e", "", "f/g?h", "/ov/c/d%23e/f/g%3Fh.yaml", "c/d#e/f/g?h.yaml"),
            ("..", ".", "a#b", "/ov/.././a%23b.yaml", "../a#b.yaml"),
        ]
        for i, (chart, sub, feature, target, stored) in enumerate(cases):
            with self.subTest(chart=chart, subchart=sub, feature=feature):
                base = self.mkdir("case%d" % i, "ov")
                body = ("right: %d\n" % i).encode()
                srv.set_route(target, {"body": body})
                srv.reset()
                args = ["-u", url, "-p", base, "-c", chart] + (["-s", sub] if sub else [])
                report = dict(url=url, base=base, chart=chart, subchart=sub, features=[feature])
                self.assertReport(self.gvo(["-d"] + args + [feature]), outcomes=[OK], **report)
                self.assertEqual(srv.paths, [target], "the server is asked for exactly the name")
                self.assertEqual(self.read(os.path.normpath(os.path.join(base, stored))), body)
                # A later run without -d lists what was stored, for the right name.
                srv.reset()
                self.assertReport(self.gvo(args + [feature]), outcomes=[FOUND], **report)
                self.assertEqual(srv.connections, 0)


class MalformedReplyTest(DownloadCase):
    """Broken framing is a malformed reply: a Get line, nothing stored, no value argument."""

    def test_malformed_framing(self):
        ok = "HTTP/1.1 200 OK\r\n"
        cases = [
            ("overflowing length", ok + "Content-Length: 18446744073709551616\r\n\r\nhello",
             'bad Content-Length "18446744073709551616"'),
            ("two numbers", ok + "Content-Length: 5 5\r\n\r\nhello hello",
             'bad Content-Length "5 5"'),
            ("a sign", ok + "Content-Length: +5\r\n\r\nhello world", 'bad Content-Length "+5"'),
            ("two lengths", ok + "Content-Length: 5\r\nContent-Length: 11\r\n\r\nhello world",
             'multiple Content-Length headers: "5" and "11"'),
            ("status code", "HTTP/1.1 200x OK\r\nContent-Length: 5\r\n\r\nhello",
             'malformed HTTP status code "200x"'),
            ("lower-case protocol", "http/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             'malformed HTTP response "http/1.1 200 OK"'),
            ("long header line", ok + "X-Big: " + "a" * 150000 + "\r\nContent-Length: 2\r\n\r\nok",
             "malformed HTTP response: a header line of 100 KiB or more"),
        ]
        srv = RawServer({"/ov/c/a.yaml": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                                   "\r\na: 1\n"}]}).start()
        self.addCleanup(srv.stop)
        url = srv.url + "/ov"
        # Candidates: b.yaml (the broken reply), a.yaml (fine), a-b.yaml (404).
        for i, (desc, reply, cause) in enumerate(cases):
            with self.subTest(desc):
                srv.set_script("/ov/c/b.yaml", [{"send": reply}])
                base = self.mkdir("case%d" % i)
                line = lambda u: b"Get " + quote(u) + b": " + b(cause)  # noqa: E731
                notfound = lambda u: b"failed to download " + u + b": 404 Not Found"  # noqa
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=[line, OK, notfound])
                self.assertEqual(self.tree(base), ["c/", "c/a.yaml"])


class TerminalTest(DownloadCase):
    """What a server sends reaches the terminal with its control characters escaped."""

    def test_server_texts_are_escaped(self):
        srv = RawServer({
            "/ov/c/b.yaml": [{"send": "HTTP/1.1 404 \x1b]0;owned\x07\x1b[2J\r\n"
                                      "Content-Length: 0\r\n\r\n"}],
            "/ov/c/a.yaml": [{"send": "HTTP/1.1 302 Found\r\nLocation: /x\x1b[2J\r\n"
                                      "Content-Length: 0\r\n\r\n"}],
            "/ov/c/a-b.yaml": [{"send": "HTTP/1.1 200 OK\r\nContent-Length: 2\x1b[1m\r\n\r\nok"}],
        }).start()
        self.addCleanup(srv.stop)
        url = srv.url + "/ov"
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"])
        self.assertReport(outcome, url=url, base=base, chart="c", features=["a", "b"], outcomes=[
            lambda u: b"failed to download " + u + rb": 404 \x1b]0;owned\a\x1b[2J",
            lambda u: (b"Get " + quote(u) + rb': failed to parse Location header "/x\x1b[2J": '
                       rb'parse "/x\x1b[2J": net/url: invalid control character in URL'),
            lambda u: b"Get " + quote(u) + rb': bad Content-Length "2\x1b[1m"',
        ])
        self.assertNotIn(b"\x1b", outcome[2])
        self.assertNotIn(b"\x07", outcome[2])


class InternationalHostTest(DownloadCase):
    """A host name such as bücher.test works whatever the locale."""

    def test_through_a_proxy(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "idn: 1\n"}})
        proxy = ForwardProxy(host_map={"xn--bcher-kva.test": "127.0.0.1:%d" % origin.port})
        proxy.start()
        self.addCleanup(proxy.stop)
        url = "http://b\u00fccher.test:%d/ov" % origin.port
        for i, locale in enumerate((None, "C", "C.UTF-8")):
            with self.subTest(locale=locale):
                base = self.mkdir("case%d" % i)
                env = self.env(HTTP_PROXY=proxy.url, LANG=None, LC_ALL=locale, LC_CTYPE=None)
                proxy.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=env),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                self.assertEqual(proxy.request_lines,
                                 ["GET http://xn--bcher-kva.test:%d/ov/c/a.yaml HTTP/1.1"
                                  % origin.port])
                self.assertEqual(proxy.requests[0].headers.get("Host"),
                                 "xn--bcher-kva.test:%d" % origin.port)
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"idn: 1\n")


if __name__ == "__main__":
    import unittest
    unittest.main()
