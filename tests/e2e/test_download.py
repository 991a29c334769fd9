"""End-to-end tests of the download of missing overrides (-d): the real binary against loopback
HTTP servers, with override trees in temporary directories: which candidates are fetched and
stored where, redirects, failing clients and broken transfers."""

import os
import stat

from download_support import (ABSENT, FOUND, NOT_FOUND, OK, BareCause, DownloadCase, b, filler,
                              get_line, missing, quote, unused_port)


class FetchTest(DownloadCase):
    """Which candidates are fetched, from where, and where they are stored."""

    def setUp(self):
        super().setUp()
        self.base = self.mkdir("ov")

    def test_example_run(self):
        srv = self.server({"/ov/mychart/b.yaml": {"body": "b: 1\n"},
                           "/ov/mychart/a-b.yaml": {"body": "ab: 2\n"}})
        url = srv.url + "/ov"
        args = ["-c", "mychart", "-d", "-u", url, "-p", self.base, "a", "b"]
        report = dict(url=url, base=self.base, chart="mychart", features=["a", "b"])

        self.assertReport(self.gvo(args), outcomes=[OK, NOT_FOUND, OK], **report)
        # The downloads run side by side: each candidate is asked for once, in any order.
        self.assertEqual(sorted(srv.paths), ["/ov/mychart/a-b.yaml", "/ov/mychart/a.yaml",
                                             "/ov/mychart/b.yaml"])
        for req in srv.requests:
            with self.subTest(request=req.path):
                self.assertEqual(req.method, "GET")
                self.assertEqual(req.body, b"")
                self.assertNotIn("Content-Length", req.headers)
                self.assertNotIn("Transfer-Encoding", req.headers)
                self.assertEqual(req.headers.get("Accept-Encoding"), "gzip")
                self.assertTrue(req.headers.get("User-Agent"), "a User-Agent is sent")
                self.assertEqual(req.headers.get("Host"), "127.0.0.1:%d" % srv.port)
                self.assertNotIn("Referer", req.headers)
        self.assertEqual(self.tree(self.base),
                         ["mychart/", "mychart/a-b.yaml", "mychart/b.yaml"])
        self.assertEqual(self.read(self.path("ov", "mychart", "b.yaml")), b"b: 1\n")
        self.assertEqual(self.read(self.path("ov", "mychart", "a-b.yaml")), b"ab: 2\n")

        # The stored files are found by the next run; only the missing one is asked for again.
        srv.reset()
        self.assertReport(self.gvo(args), outcomes=[FOUND, NOT_FOUND, FOUND], **report)
        self.assertEqual(srv.paths, ["/ov/mychart/a.yaml"])

    def test_no_request_without_need(self):
        names = ["b.yaml", "a.yaml", "a-b.yaml"]
        srv = self.server({"/ov/c/" + n: {"body": "x: 1\n"} for n in names})
        url = srv.url + "/ov"
        present = self.mkdir("present")
        for n in names:
            self.touch("present", "c", n)
        cases = [
            ("no download, all absent", [], self.base, [ABSENT] * 3),
            ("download, all present", ["-d"], present, [FOUND] * 3),
        ]
        for desc, flags, base, outcomes in cases:
            with self.subTest(desc):
                srv.reset()
                self.assertReport(self.gvo(flags + ["-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=outcomes)
                self.assertEqual(srv.connections, 0, "no connection may be made")
        self.assertEqual(self.tree(self.base), [])

    def test_subchart(self):
        srv = self.server({"/ov/mychart/sub/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"
        self.assertReport(
            self.gvo(["-d", "-u", url, "-p", self.base, "-c", "mychart", "-s", "sub", "a"]),
            url=url, base=self.base, chart="mychart", subchart="sub", features=["a"],
            outcomes=[OK])
        self.assertEqual(srv.paths, ["/ov/mychart/sub/a.yaml"])
        self.assertEqual(self.tree(self.base), ["mychart/", "mychart/sub/", "mychart/sub/a.yaml"])
        self.assertEqual(self.read(self.path("ov", "mychart", "sub", "a.yaml")), b"a: 1\n")

    def test_url_shapes(self):
        """The URL is joined as plain text; the local path is cleaned."""
        srv = self.server()
        url, port = srv.url, srv.port
        cases = [
            # description, base URL, chart, subchart, feature, request target, stored at
            ("trailing slash on the base URL", url + "/ov/", "c", "", "a",
             "/ov//c/a.yaml", "ov/c/a.yaml"),
            ("dot-dot in the chart is sent", url + "/ov", "../up", "", "a",
             "/ov/../up/a.yaml", "up/a.yaml"),
            ("dot subchart is sent", url + "/ov", "c", ".", "a",
             "/ov/c/./a.yaml", "ov/c/a.yaml"),
            ("query in the base URL", url + "/ov?v=1", "c", "", "a",
             "/ov?v=1/c/a.yaml", "ov/c/a.yaml"),
            ("fragment in the base URL", url + "/ov#frag", "c", "", "a",
             "/ov", "ov/c/a.yaml"),
            ("blank in the chart", url + "/ov", "my chart", "", "a",
             "/ov/my%20chart/a.yaml", "ov/my chart/a.yaml"),
            ("non-ASCII chart", url + "/ov", "\u00e9t\u00e9", "", "a",
             "/ov/%C3%A9t%C3%A9/a.yaml", "ov/\u00e9t\u00e9/a.yaml"),
            ("escape in a feature is sent as the name", url + "/ov", "c", "", "%41",
             "/ov/c/%2541.yaml", "ov/c/%41.yaml"),
            ("slash in a feature", url + "/ov", "c", "", "x/y",
             "/ov/c/x/y.yaml", "ov/c/x/y.yaml"),
            ("upper-case scheme", "HTTP://127.0.0.1:%d/ov" % port, "c", "", "a",
             "/ov/c/a.yaml", "ov/c/a.yaml"),
        ]
        for i, (desc, base_url, chart, sub, feature, target, stored) in enumerate(cases):
            with self.subTest(desc):
                top = self.mkdir("case%d" % i)
                base = self.mkdir("case%d" % i, "ov")
                body = ("case: %d\n" % i).encode()
                srv.set_route(target, {"body": body})
                srv.reset()
                args = ["-d", "-u", base_url, "-p", base, "-c", chart, feature]
                if sub:
                    args += ["-s", sub]
                self.assertReport(self.gvo(args), url=base_url, base=base, chart=chart,
                                  subchart=sub, features=[feature], outcomes=[OK])
                self.assertEqual(srv.paths, [target])
                self.assertEqual(self.read(os.path.join(top, stored)), body)
                srv.set_route(target, None)

    def test_status_other_than_200(self):
        srv = self.server()
        url = srv.url + "/ov"
        cases = [
            ({"status": 404}, "404 Not Found"),
            ({"status": 404, "no_reason": True}, "404"),
            ({"status": 404, "reason": ""}, "404 "),
            ({"status": 404, "reason": "Not Found  "}, "404 Not Found  "),
            ({"status": 404, "reason": "Gone Fishing"}, "404 Gone Fishing"),
            ({"status": 404, "body_size": 300000}, "404 Not Found"),
            ({"status": 500}, "500 Internal Server Error"),
            ({"status": 418, "reason": "I'm a teapot"}, "418 I'm a teapot"),
            ({"status": 599, "reason": "Odd One"}, "599 Odd One"),
            ({"status": 201, "body": "a: 1\n"}, "201 Created"),
            ({"status": 204}, "204 No Content"),
            ({"status": 206, "body": "a"}, "206 Partial Content"),
            ({"status": 300, "redirect": "/ov/c/b.yaml"}, "300 Multiple Choices"),
            ({"status": 304}, "304 Not Modified"),
            ({"status": 302}, "302 Found"),                       # no Location
            ({"status": 301}, "301 Moved Permanently"),           # no Location
            ({"status_line": "HTTP/1.0 404 Not Found"}, "404 Not Found"),
            ({"status_line": "HTTP/1.1  404 Not Found"}, "404 Not Found"),
        ]
        srv.set_route("/ov/c/b.yaml", {"body": "never fetched\n"})
        for i, (rule, text) in enumerate(cases):
            with self.subTest(rule=rule):
                base = self.mkdir("case%d" % i)
                srv.set_route("/ov/c/a.yaml", rule)
                srv.reset()
                line = lambda u: b"failed to download " + u + b": " + b(text)  # noqa: E731
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                                  url=url, base=base, chart="c", features=["a"],
                                  outcomes=[line])
                self.assertEqual(srv.paths, ["/ov/c/a.yaml"])
                self.assertEqual(self.tree(base), [], "nothing is stored, no directory made")

    def test_content_stored_as_received(self):
        raw = b"\x00\xff\xfe not: [yaml\r\n\x1b"
        brotli_like = b"\x0b\x02\x80hello\x03"
        yaml = b"key: value\n" * 200
        cases = [
            ("arbitrary bytes", {"body": raw}, raw),
            ("empty body", {"body": b""}, b""),
            ("gzip reply is decoded", {"body": yaml, "gzip": True}, yaml),
            ("gzip sent unasked is decoded", {"body": yaml, "gzip": "always"}, yaml),
            ("other encoding is kept", {"body": brotli_like, "encoding": "br"}, brotli_like),
            ("chunked", {"body": filler(10000), "chunked": True, "chunk_size": 777},
             filler(10000)),
            ("gzip and chunked", {"body": yaml, "gzip": True, "chunked": True,
                                  "chunk_size": 100}, yaml),
            ("body ends with the connection", {"body": yaml, "no_length": True}, yaml),
            ("large body", {"big": 3 << 20}, filler(3 << 20)),
        ]
        srv = self.server()
        url = srv.url + "/ov"
        for i, (desc, rule, stored) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                srv.set_route("/ov/c/a.yaml", rule)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                self.assertEqual(self.tree(base), ["c/", "c/a.yaml"])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), stored)

    def test_modes_follow_the_umask(self):
        srv = self.server({"/ov/c/x/y.yaml": {"body": "y: 1\n"}})
        url = srv.url + "/ov"
        cases = [(0o022, 0o644, 0o755), (0o077, 0o600, 0o700), (0o002, 0o644, 0o755),
                 (0o070, 0o604, 0o705), (0o000, 0o644, 0o755), (0o027, 0o640, 0o750)]
        for umask, file_mode, dir_mode in cases:
            with self.subTest(umask=oct(umask)):
                base = self.mkdir("u%o" % umask)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "x/y"],
                                           umask=umask),
                                  url=url, base=base, chart="c", features=["x/y"], outcomes=[OK])
                self.assertEqual(self.tree(base), ["c/", "c/x/", "c/x/y.yaml"])
                mode = lambda *p: stat.S_IMODE(os.stat(os.path.join(base, *p)).st_mode)  # noqa
                self.assertEqual(oct(mode("c")), oct(dir_mode))
                self.assertEqual(oct(mode("c", "x")), oct(dir_mode))
                self.assertEqual(oct(mode("c", "x", "y.yaml")), oct(file_mode))

    def test_symbolic_links(self):
        srv = self.server({"/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"

        def dangling_relative(base):
            os.makedirs(os.path.join(base, "c"))
            os.makedirs(os.path.join(base, "elsewhere"))
            os.symlink("../elsewhere/real.yaml", os.path.join(base, "c", "a.yaml"))
            return os.path.join(base, "elsewhere", "real.yaml")

        def dangling_absolute(base):
            os.makedirs(os.path.join(base, "c"))
            os.makedirs(os.path.join(base, "store"))
            target = os.path.join(base, "store", "kept.yaml")
            os.symlink(target, os.path.join(base, "c", "a.yaml"))
            return target

        def chart_dir_is_a_link(base):
            os.makedirs(os.path.join(base, "real-c"))
            os.symlink("real-c", os.path.join(base, "c"))
            return os.path.join(base, "real-c", "a.yaml")

        cases = [("dangling link at the target, relative", dangling_relative, "c/a.yaml"),
                 ("dangling link at the target, absolute", dangling_absolute, "c/a.yaml"),
                 ("chart directory is a link", chart_dir_is_a_link, "c")]
        for i, (desc, make, link) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                written = make(base)
                before = os.readlink(os.path.join(base, link))
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                self.assertEqual(self.read(written), b"a: 1\n")
                self.assertTrue(os.path.islink(os.path.join(base, link)), "still a link")
                self.assertEqual(os.readlink(os.path.join(base, link)), before)

    def test_no_cookies(self):
        srv = self.server({
            "/ov/c/b.yaml": {"body": "b: 1\n", "headers": [["Set-Cookie", "s=1; Path=/"]]},
            "/ov/c/a.yaml": {"status": 302, "redirect": "/ov/c/a2.yaml",
                             "headers": [["Set-Cookie", "t=2; Path=/"]]},
            "/ov/c/a2.yaml": {"body": "a: 1\n"},
        })
        url = srv.url + "/ov"
        self.assertReport(self.gvo(["-d", "-u", url, "-p", self.base, "-c", "c", "a", "b"]),
                          url=url, base=self.base, chart="c", features=["a", "b"],
                          outcomes=[OK, OK, NOT_FOUND])
        self.assertEqual(len(srv.requests), 4)
        for req in srv.requests:
            self.assertNotIn("Cookie", req.headers, req.path)

    def test_ipv6_loopback(self):
        try:
            srv = self.server({"/ov/c/a.yaml": {"body": "a: 6\n"}}, host="::1")
        except OSError as e:
            missing("no IPv6 loopback: %s" % e)
        url = srv.url + "/ov"
        self.assertTrue(url.startswith("http://[::1]:"))
        self.assertReport(self.gvo(["-d", "-u", url, "-p", self.base, "-c", "c", "a"]),
                          url=url, base=self.base, chart="c", features=["a"], outcomes=[OK])
        self.assertEqual(self.read(self.path("ov", "c", "a.yaml")), b"a: 6\n")


class RedirectTest(DownloadCase):

    def setUp(self):
        super().setUp()
        self.srv = self.server()
        self.url = self.srv.url + "/ov"

    def fetch(self, base, features=("a",), outcomes=(OK,)):
        self.assertReport(self.gvo(["-d", "-u", self.url, "-p", base, "-c", "c"] + list(features)),
                          url=self.url, base=base, chart="c", features=list(features),
                          outcomes=list(outcomes))

    def test_redirect_statuses(self):
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status=status):
                base = self.mkdir("s%d" % status)
                final = "/final/%d.yaml" % status
                self.srv.set_route("/ov/c/a.yaml", {"status": status, "redirect": final})
                self.srv.set_route(final, {"body": "s: %d\n" % status})
                self.srv.reset()
                self.fetch(base)
                self.assertEqual(self.srv.paths, ["/ov/c/a.yaml", final])
                first, second = self.srv.requests
                self.assertNotIn("Referer", first.headers)
                self.assertEqual(second.method, "GET")
                self.assertEqual(second.body, b"")
                self.assertEqual(second.headers.get("Referer"), self.url + "/c/a.yaml")
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")),
                                 b"s: %d\n" % status)

    def test_location_resolution(self):
        port = self.srv.port
        cases = [
            ("b.yaml", "/ov/c/b.yaml"),
            ("../d/a.yaml", "/ov/d/a.yaml"),
            ("/abs/a.yaml", "/abs/a.yaml"),
            ("//127.0.0.1:%d/net/a.yaml" % port, "/net/a.yaml"),
            ("http://127.0.0.1:%d/full/a.yaml" % port, "/full/a.yaml"),
            ("?v=2", "/ov/c/a.yaml?v=2"),
        ]
        for i, (location, target) in enumerate(cases):
            with self.subTest(location=location):
                base = self.mkdir("case%d" % i)
                self.srv.set_route("/ov/c/a.yaml", {"status": 302, "redirect": location})
                self.srv.set_route(target, {"body": "at: %d\n" % i})
                self.srv.reset()
                self.fetch(base)
                self.assertEqual(self.srv.paths, ["/ov/c/a.yaml", target])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"at: %d\n" % i)
                self.srv.set_route(target, None)

    def chain(self, start, prefix, redirects, end_with_body=True):
        """start redirects to prefix/2, prefix/k to prefix/k+1; `redirects` replies in all."""
        hops = [start] + ["%s/%d" % (prefix, k) for k in range(2, redirects + 2)]
        for here, there in zip(hops, hops[1:]):
            self.srv.set_route(here, {"status": 302, "redirect": there})
        if end_with_body:
            self.srv.set_route(hops[-1], {"body": "end: %s\n" % prefix})
        return hops

    def test_redirect_limit(self):
        with self.subTest("9 redirects"):
            base = self.mkdir("nine")
            hops = self.chain("/ov/c/a.yaml", "/n9", 9)
            self.srv.reset()
            self.fetch(base)
            self.assertEqual(self.srv.paths, hops)
            self.assertEqual(len(hops), 10)
            self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"end: /n9\n")

        with self.subTest("10 redirects"):
            base = self.mkdir("ten")
            hops = self.chain("/ov/c/a.yaml", "/n10", 10, end_with_body=False)
            self.srv.reset()
            # The line names the Location of the tenth reply as it was sent.
            stopped = b"Get " + quote(hops[-1]) + b": stopped after 10 redirects"
            self.fetch(base, outcomes=[stopped])
            self.assertEqual(self.srv.paths, hops[:-1], "ten requests, the last one not made")
            self.assertEqual(self.tree(base), [])

        with self.subTest("the limit is per download"):
            base = self.mkdir("each")
            for name, prefix in (("b", "/eb"), ("a", "/ea"), ("a-b", "/eab")):
                self.chain("/ov/c/%s.yaml" % name, prefix, 9)
            self.srv.reset()
            self.fetch(base, features=["a", "b"], outcomes=[OK, OK, OK])
            self.assertEqual(len(self.srv.paths), 30)

    def test_redirect_to_a_failure(self):
        closed = unused_port()
        cases = [
            ("to a 404", "/missing.yaml",
             lambda u: b"failed to download " + u + b": 404 Not Found"),
            ("to a redirect without location", "/noloc",
             lambda u: b"failed to download " + u + b": 302 Found"),
            ("to another scheme", "ftp://127.0.0.1/x.yaml",
             b'Get "ftp://127.0.0.1/x.yaml": unsupported protocol scheme "ftp"'),
            ("to a closed port", "http://127.0.0.1:%d/x.yaml" % closed,
             get_line("http://127.0.0.1:%d/x.yaml" % closed)),
        ]
        self.srv.set_route("/noloc", {"status": 302})
        for i, (desc, location, line) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                self.srv.set_route("/ov/c/a.yaml", {"status": 302, "redirect": location})
                self.fetch(base, outcomes=[line])
                self.assertEqual(self.tree(base), [])


class ClientErrorTest(DownloadCase):
    """URLs the client cannot use: every candidate prints its own error line."""

    def test_unusable_base_urls(self):
        unsupported = lambda scheme: lambda u: (  # noqa: E731
            b"Get " + quote(u) + b": unsupported protocol scheme " + quote(scheme))
        parse = lambda cause: lambda u: b"parse " + quote(u) + b": " + cause  # noqa: E731
        cases = [
            ("", unsupported("")),
            ("example.invalid/ov", unsupported("")),
            ("ftp://127.0.0.1/ov", unsupported("ftp")),
            ("FTP://127.0.0.1/ov", lambda u: b"Get " + quote(b"ftp" + u[3:])
             + b': unsupported protocol scheme "ftp"'),
            ("localhost:9/ov", unsupported("localhost")),
            ("http://", lambda u: b"Get " + quote(u) + b": http: no Host in request URL"),
            ("http:///ov", lambda u: b"Get " + quote(u) + b": http: no Host in request URL"),
            ("127.0.0.1:9/ov", parse(b"first path segment in URL cannot contain colon")),
            ("http://127.0.0.1:9/o\tv", parse(b"net/url: invalid control character in URL")),
            ("http://127.0.0.1:9/ov\x7f", parse(b"net/url: invalid control character in URL")),
            ("http://127.0.0.1:9/%zz", parse(b'invalid URL escape "%zz"')),
        ]
        for i, (url, line) in enumerate(cases):
            with self.subTest(url=url):
                base = self.mkdir("case%d" % i)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=[line] * 3)
                self.assertEqual(self.tree(base), [])

    def test_connection_failures(self):
        closed = unused_port()
        garbage = self.server({"/ov/c/%s" % n: {"status_line": "NOT HTTP AT ALL"}
                               for n in ("b.yaml", "a.yaml", "a-b.yaml")})
        cases = [
            ("connection refused", "http://127.0.0.1:%d/ov" % closed, lambda u: u),
            ("blank in the URL", "http://127.0.0.1:%d/my dir" % closed,
             lambda u: u.replace(b" ", b"%20")),
            ("upper-case scheme", "HTTP://127.0.0.1:%d/ov" % closed, lambda u: b"http" + u[4:]),
            ("unknown host", "http://no-such-host.invalid/ov", lambda u: u),
            ("reply is not HTTP", garbage.url + "/ov", lambda u: u),
        ]
        for i, (desc, url, serialised) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=[lambda u: get_line(serialised(u))] * 3)
                self.assertEqual(self.tree(base), [])

    def test_refused_connection_reads_the_same_every_time(self):
        closed = unused_port()
        url = "http://127.0.0.1:%d/ov" % closed
        base = self.mkdir("refused")
        refused = b"dial tcp 127.0.0.1:%d: connect: connection refused" % closed
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                          url=url, base=base, chart="c", features=["a", "b"],
                          outcomes=[lambda u: b"Get " + quote(u) + b": " + refused] * 3)


class BrokenTransferTest(DownloadCase):

    def test_body_read_failures(self):
        """A body that breaks off stores nothing; the walk goes on."""
        cases = [
            ("connection closed mid-body", {"body_size": 4000, "die_after": 1000}),
            ("connection reset mid-body", {"body_size": 4000, "die_after": 1000, "rst": True}),
            ("gzip body that does not decode", {"body": "plain, not gzip\n" * 20,
                                                "encoding": "gzip"}),
        ]
        srv = self.server({"/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"
        # Candidates: sub/b.yaml (broken), a.yaml (fine), a-sub/b.yaml (404).
        features = ["a", "sub/b"]
        for i, (desc, rule) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                srv.set_route("/ov/c/sub/b.yaml", rule)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c"] + features),
                                  url=url, base=base, chart="c", features=features,
                                  outcomes=[BareCause(), OK, NOT_FOUND])
                self.assertEqual(self.tree(base), ["c/", "c/a.yaml"],
                                 "no file, no directory, no temporary file for the broken body")

    def test_short_pause_in_the_body(self):
        srv = self.server({"/ov/c/a.yaml": {"body_size": 5000, "stall_after": 100,
                                            "stall_seconds": 2}})
        url = srv.url + "/ov"
        base = self.mkdir("ov")
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                          url=url, base=base, chart="c", features=["a"], outcomes=[OK])
        self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), filler(5000))
