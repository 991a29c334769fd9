"""End-to-end tests of the download of missing overrides (-d): the real binary against loopback
HTTP, HTTPS, HTTP/2 and proxy servers, with override trees in temporary directories."""

import base64
import fcntl
import os
import resource
import signal
import stat
import subprocess
import time
import unittest

from download_support import (ABSENT, FOUND, NOT_FOUND, OK, BareCause, DownloadCase,
                              ForwardProxy, Nghttpd, b, download_report, filler, get_line,
                              missing, need_tool, quote, unused_port)
from gvo_e2e import BIN

SECRET = "s3cr3t"


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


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
        self.assertEqual(srv.paths, ["/ov/mychart/b.yaml", "/ov/mychart/a.yaml",
                                     "/ov/mychart/a-b.yaml"])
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


class LinkResolutionTest(DownloadCase):
    """A dangling link at the local path is written through to where the system itself would
    create the file: the link text counts from the real directory that holds the link."""

    def setUp(self):
        super().setUp()
        self.srv = self.server()
        self.url = self.srv.url + "/ov"
        self.base = self.mkdir("ov")

    def fetch(self, chart, feature, outcome):
        self.srv.set_route("/ov/%s/%s.yaml" % (chart, feature), {"body": feature + ": 1\n"})
        self.assertReport(self.gvo(["-d", "-u", self.url, "-p", self.base, "-c", chart, feature]),
                          url=self.url, base=self.base, chart=chart, features=[feature],
                          outcomes=[outcome])

    def links(self):
        """Every link below the temp dir with its text."""
        found = {}
        for root, dirs, files in os.walk(self.tmp):
            for name in dirs + files:
                full = os.path.join(root, name)
                if os.path.islink(full):
                    found[os.path.relpath(full, self.tmp)] = os.readlink(full)
        return found

    def test_link_reached_through_a_directory_link(self):
        self.mkdir("ov", "mychart", "sub")
        os.symlink("mychart/sub", self.path("ov", "sublink"))
        os.symlink("../rel.yaml", self.path("ov", "mychart", "sub", "rel.yaml"))
        links = self.links()
        self.fetch("sublink", "rel", OK)
        self.assertEqual(self.read(self.path("ov", "mychart", "rel.yaml")), b"rel: 1\n")
        self.assertFalse(os.path.lexists(self.path("ov", "rel.yaml")), "not resolved lexically")
        self.assertEqual(self.links(), links)
        # The link now leads to the file: the next run finds it and asks for nothing.
        self.srv.reset()
        self.fetch("sublink", "rel", FOUND)
        self.assertEqual(self.srv.paths, [])

    def test_dot_dot_after_a_directory_link(self):
        self.mkdir("elsewhere", "deep")
        self.mkdir("ov", "c")
        os.symlink("../../elsewhere/deep", self.path("ov", "c", "hop"))
        os.symlink("hop/../viahop.yaml", self.path("ov", "c", "x.yaml"))
        links = self.links()
        self.fetch("c", "x", OK)
        self.assertEqual(self.read(self.path("elsewhere", "viahop.yaml")), b"x: 1\n")
        self.assertEqual(self.links(), links, "the link is not replaced by a file")
        self.assertEqual(self.tree(self.path("ov")), ["c/", "c/hop/", "c/x.yaml"])

    def test_loop_of_links(self):
        loops = [("self", {"a.yaml": "a.yaml"}),
                 ("three", {"a.yaml": "b.yaml", "b.yaml": "c.yaml", "c.yaml": "a.yaml"})]
        for chart, loop in loops:
            with self.subTest(chart):
                self.mkdir("ov", chart)
                for name, text in loop.items():
                    os.symlink(text, self.path("ov", chart, name))
                links = self.links()
                for name in loop:
                    local = self.path("ov", chart, name)
                    line = b"open " + b(local) + b": too many levels of symbolic links"
                    self.fetch(chart, name[:-len(".yaml")], line)
                self.assertEqual(self.links(), links, "nothing written, no link replaced")
                self.assertEqual(self.tree(self.path("ov", chart)), sorted(loop))

    def test_link_text_ending_in_a_slash(self):
        self.mkdir("ov", "c")
        os.symlink("newdir/", self.path("ov", "c", "n.yaml"))
        self.fetch("c", "n", b"open " + b(self.path("ov", "c", "n.yaml")) + b": is a directory")
        self.assertEqual(self.tree(self.path("ov")), ["c/", "c/n.yaml"])
        self.assertEqual(os.readlink(self.path("ov", "c", "n.yaml")), "newdir/")


class TempFileTest(DownloadCase):
    """The temporary file never costs a valid name, and a killed run leaves nothing behind that
    a later run would not clean up."""

    def setUp(self):
        super().setUp()
        self.srv = self.server()
        self.url = self.srv.url + "/ov"
        self.base = self.mkdir("ov")

    def run_args(self, *features):
        return ["-d", "-u", self.url, "-p", self.base, "-c", "c"] + list(features)

    def test_long_names(self):
        # Candidates of 255 and 250 bytes, the longest a name may be and one below; their
        # combination (501 bytes) is no valid name at all.
        features = ["f" * 245, "g" * 250]
        for name in ("g" * 250, "f" * 245, "f" * 245 + "-" + "g" * 250):
            self.srv.set_route("/ov/c/%s.yaml" % name, {"body": name[:1] + ": 1\n"})
        too_long = self.path("ov", "c", features[0] + "-" + features[1] + ".yaml")
        self.assertReport(self.gvo(self.run_args(*features)), url=self.url, base=self.base,
                          chart="c", features=features,
                          outcomes=[OK, OK, b"open " + b(too_long) + b": file name too long"])
        self.assertEqual(self.tree(self.base), ["c/", "c/" + "f" * 245 + ".yaml",
                                                "c/" + "g" * 250 + ".yaml"])
        self.assertEqual(self.read(self.path("ov", "c", "g" * 250 + ".yaml")), b"g: 1\n")

    def test_kill_during_the_write(self):
        """SIGKILL in the middle of writing a large file: no file of any name appears, before
        or after, and the next run stores the file and leaves nothing else."""
        size = 48 << 20
        self.srv.set_route("/ov/c/a.yaml", {"big": size})
        target_dir = self.mkdir("ov", "c")
        self.touch("ov", "c", "keep.yaml")
        seen = set()
        caught = False
        for _ in range(5):
            proc = subprocess.Popen([BIN] + self.run_args("a"), cwd=self.tmp, env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                while proc.poll() is None:
                    seen.update(os.listdir(target_dir))
                    if _writing_into(proc.pid, target_dir):
                        proc.send_signal(signal.SIGKILL)
                        break
            finally:
                proc.wait(timeout=60)
            seen.update(os.listdir(target_dir))
            if proc.returncode == -signal.SIGKILL and seen == {"keep.yaml"}:
                caught = True
                break
            # Only the complete file may have appeared: the run got through before the kill
            # landed. Start over.
            self.assertEqual(seen, {"keep.yaml", "a.yaml"}, "a file appeared during the write")
            self.assertEqual(os.path.getsize(os.path.join(target_dir, "a.yaml")), size)
            os.remove(os.path.join(target_dir, "a.yaml"))
            seen = set()
        self.assertTrue(caught, "no run was killed while writing")
        self.assertEqual(sorted(os.listdir(target_dir)), ["keep.yaml"])

        self.srv.set_route("/ov/c/a.yaml", {"body": "a: 1\n"})
        self.assertReport(self.gvo(self.run_args("a")), url=self.url, base=self.base, chart="c",
                          features=["a"], outcomes=[OK])
        self.assertEqual(self.tree(self.base), ["c/", "c/a.yaml", "c/keep.yaml"])

    def test_named_temporaries_left_by_killed_runs(self):
        """Where the file system has no unnamed files, a killed writer leaves its named
        temporary; a later run that writes into that directory removes it, unless its writer
        still holds it."""
        self.srv.set_route("/ov/c/a.yaml", {"body": "a: 1\n"})
        abandoned = ".get-values-overrides.Kil1ed.tmp"
        in_use = ".get-values-overrides.InUse0.tmp"
        self.touch("ov", "c", abandoned, content=b"partial")
        self.touch("ov", "elsewhere", abandoned, content=b"partial")
        held = open(self.touch("ov", "c", in_use, content=b"being written"), "rb")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        self.assertReport(self.gvo(self.run_args("a")), url=self.url, base=self.base, chart="c",
                          features=["a"], outcomes=[OK])
        self.assertEqual(self.tree(self.base), ["c/", "c/" + in_use, "c/a.yaml", "elsewhere/",
                                                "elsewhere/" + abandoned])


class StandardStreamsTest(DownloadCase):
    """Closed standard descriptors are taken by /dev/null first, so no socket or file of the
    download lands on them and receives what is written to that stream."""

    def test_closed_streams(self):
        # The first reply waits, so the descriptors can be looked at while a download is on.
        self.srv = self.server({"/ov/c/b.yaml": {"body": "b: 1\n", "delay_ms": 500},
                                "/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = self.srv.url + "/ov"
        closed_out = b"write standard output: bad file descriptor"
        cases = [([2], 0), ([0, 2], 0), ([0], 0), ([1], 1), ([0, 1, 2], 1)]
        for i, (close, status) in enumerate(cases):
            with self.subTest(closed=close):
                base = self.mkdir("case%d" % i)
                self.srv.reset()
                proc = subprocess.Popen(
                    [BIN, "-d", "-u", url, "-p", base, "-c", "c", "a", "b"], cwd=self.tmp,
                    env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=lambda: [os.close(fd) for fd in close])
                try:
                    self.assertTrue(self.srv.wait_for_requests(1, timeout=30))
                    streams = {fd: os.readlink("/proc/%d/fd/%d" % (proc.pid, fd))
                               for fd in (0, 1, 2)}
                finally:
                    out, err = proc.communicate(timeout=60)
                for fd, target in streams.items():
                    self.assertFalse(target.startswith("socket:"), "fd %d is %s" % (fd, target))
                lines, stdout = download_report(url=url, base=base, chart="c",
                                                features=["a", "b"],
                                                outcomes=[OK, OK, NOT_FOUND])
                if 1 in close:
                    stdout = b""
                    lines.append(closed_out)
                if 2 not in close:
                    self.assertLines(err, lines)
                self.assertEqual(out, stdout)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(sorted(self.srv.paths), ["/ov/c/a-b.yaml", "/ov/c/a.yaml",
                                                          "/ov/c/b.yaml"])
                self.assertEqual(self.tree(base), ["c/", "c/a.yaml", "c/b.yaml"])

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


class TLSTest(DownloadCase):

    def tls_server(self, routes=None, cert=None, **options):
        return self.server(routes, tls=cert or self.certs().server, **options)

    def test_https_download(self):
        srv = self.tls_server({"/ov/c/b.yaml": {"body": "b: tls\n"}})
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                base = self.mkdir(host)
                url = srv.url_for("/ov", host=host)
                srv.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=[OK, NOT_FOUND, NOT_FOUND])
                self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: tls\n")
                self.assertIn(srv.connection_info[0].get("tls_version"), ("TLSv1.2", "TLSv1.3"))

    def test_rejected_certificates(self):
        c = self.certs()
        cases = [
            ("self-signed", c.untrusted, {}),
            ("for another host", c.wrong_host, {}),
            ("expired", c.expired, {}),
            ("issuer not trusted", c.server, {"SSL_CERT_FILE": None}),
        ]
        for i, (desc, cert, env) in enumerate(cases):
            with self.subTest(desc):
                srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: 1\n"}}, cert=cert)
                base = self.mkdir("case%d" % i)
                url = srv.url + "/ov"
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"],
                                  outcomes=[lambda u: get_line(u, nocase=["certificate"])])
                self.assertEqual(srv.paths, [])
                self.assertEqual(self.tree(base), [])

    def test_trust_roots_from_directories(self):
        c = self.certs()
        plain_dir = self.mkdir("plain-ca")
        with open(c.ca_cert, "rb") as src, open(os.path.join(plain_dir, "test-ca.pem"), "wb") as f:
            f.write(src.read())
        cases = [
            ("hashed directory", {"SSL_CERT_FILE": "/nonexistent/ca.pem",
                                  "SSL_CERT_DIR": c.ca_dir}),
            ("directory list", {"SSL_CERT_FILE": None,
                                "SSL_CERT_DIR": "/nonexistent:" + c.ca_dir}),
            ("any file name in the directory", {"SSL_CERT_FILE": "/nonexistent/ca.pem",
                                                "SSL_CERT_DIR": plain_dir}),
        ]
        srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"
        for i, (desc, env) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])

    def test_tls12_plain_rsa_key_exchange(self):
        srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: rsa\n"}}, tls_max_version="1.2",
                              ciphers="AES128-GCM-SHA256")
        url = srv.url + "/ov"
        base = self.mkdir("ov")
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                          url=url, base=base, chart="c", features=["a"], outcomes=[OK])
        info = srv.connection_info[0]
        self.assertEqual((info.get("tls_version"), info.get("cipher")),
                         ("TLSv1.2", "AES128-GCM-SHA256"))

    def test_connections_for_the_run(self):
        # Downloads run side by side on a few kept connections to an HTTP/1.1 server; with a
        # window of 1 they go one after another over a single one. The report is the same.
        features = ["a", "b", "c", "d"]
        present = {"d.yaml", "a-b.yaml"}
        names = ["d", "c", "c-d", "b", "b-d", "b-c", "b-c-d", "a", "a-d", "a-c", "a-c-d", "a-b",
                 "a-b-d", "a-b-c", "a-b-c-d"]
        outcomes = [OK if n + ".yaml" in present else NOT_FOUND for n in names]
        routes = {"/ov/c/" + n: {"body": "n: %s\n" % n} for n in present}
        for scheme, srv in (("https", self.tls_server(routes)), ("http", self.server(routes))):
            for window, most in (("1", 1), (None, 6)):
                with self.subTest(scheme=scheme, window=window):
                    srv.reset()
                    base = self.mkdir("%s-%s" % (scheme, window))
                    url = srv.url + "/ov"
                    env = self.env(GET_VALUES_OVERRIDES_PARALLEL=window)
                    self.assertReport(
                        self.gvo(["-d", "-u", url, "-p", base, "-c", "c"] + features, env=env),
                        url=url, base=base, chart="c", features=features, outcomes=outcomes)
                    self.assertEqual(len(srv.requests), 15)
                    self.assertLessEqual(srv.connections, most)
                    self.assertEqual(len({r.connection for r in srv.requests}), srv.connections)

    def test_referer_across_schemes(self):
        tls = self.tls_server()
        plain = self.server()
        cases = [("https to http", tls, plain, False),
                 ("https to https", tls, tls, True),
                 ("http to https", plain, tls, True)]
        for i, (desc, start, dest, referer) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                url = start.url + "/ov"
                start.set_route("/ov/c/a.yaml",
                                {"status": 302, "redirect": dest.url + "/to/%d.yaml" % i})
                dest.set_route("/to/%d.yaml" % i, {"body": "to: %d\n" % i})
                start.reset()
                dest.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                last = dest.requests[-1]
                self.assertEqual(last.path, "/to/%d.yaml" % i)
                self.assertEqual(last.headers.get("Referer"),
                                 url + "/c/a.yaml" if referer else None)

    def test_http2(self):
        need_tool("nghttpd", "nghttp2-server")
        htdocs = self.mkdir("htdocs")
        self.touch("htdocs", "ov", "c", "b.yaml", content=b"b: h2\n")
        base = self.mkdir("ov")
        c = self.certs()
        with Nghttpd(htdocs, c.server_cert, c.server_key) as h2:
            url = h2.url + "/ov"
            self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                              url=url, base=base, chart="c", features=["a", "b"],
                              outcomes=[OK, NOT_FOUND, NOT_FOUND])
            self.assertIn("h2", h2.alpn)
            self.assertEqual(h2.paths, ["/ov/c/b.yaml", "/ov/c/a.yaml", "/ov/c/a-b.yaml"])
            self.assertEqual(h2.requests[0]["headers"].get("accept-encoding"), "gzip")
        self.assertEqual(self.tree(base), ["c/", "c/b.yaml"])
        self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: h2\n")


class ProxyTest(DownloadCase):
    """Proxies come from the environment; far.invalid resolves nowhere but through the proxy."""

    def setUp(self):
        super().setUp()
        self.origin = self.server({"/ov/c/a.yaml": {"body": "via: proxy\n"}})
        self.proxy = self.start_proxy(self.origin)
        self.url = "http://far.invalid:%d/ov" % self.origin.port
        self.dead = "http://127.0.0.1:%d" % unused_port()

    def start_proxy(self, origin, **options):
        proxy = ForwardProxy(host_map={"far.invalid": "127.0.0.1:%d" % origin.port}, **options)
        proxy.start()
        self.addCleanup(proxy.stop)
        return proxy

    def fetch(self, env, outcome, url=None):
        url = url or self.url
        base = self.mkdir("case%d" % self.case_no)
        self.case_no += 1
        self.origin.reset()
        self.proxy.reset()
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                   env=self.env(**env)),
                          url=url, base=base, chart="c", features=["a"], outcomes=[outcome])
        return base

    case_no = 0

    def test_proxy_used(self):
        p = self.proxy.url
        cases = [
            {"HTTP_PROXY": p},
            {"http_proxy": p},
            {"HTTP_PROXY": p, "http_proxy": self.dead},
            {"HTTP_PROXY": p, "HTTPS_PROXY": self.dead},
            {"HTTP_PROXY": p, "NO_PROXY": ".far.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid:1"},
            {"HTTP_PROXY": p, "NO_PROXY": "10.0.0.0/8,127.0.0.1"},
            {"HTTP_PROXY": p, "NO_PROXY": "nearly.far.invalid,ar.invalid"},
        ]
        for env in cases:
            with self.subTest(env=env):
                base = self.fetch(env, OK)
                self.assertEqual(self.proxy.request_lines,
                                 ["GET %s/c/a.yaml HTTP/1.1" % self.url])
                self.assertEqual(self.origin.paths, ["/ov/c/a.yaml"])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"via: proxy\n")

    def test_proxy_not_used(self):
        p = self.proxy.url
        port = self.origin.port
        cases = [
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid"},
            {"HTTP_PROXY": p, "no_proxy": "far.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "*"},
            {"HTTP_PROXY": p, "NO_PROXY": "invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": ".invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "*.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid:%d" % port},
            {"HTTP_PROXY": p, "NO_PROXY": "other.example, far.invalid"},
            {"HTTPS_PROXY": p},
        ]
        for env in cases:
            with self.subTest(env=env):
                base = self.fetch(env, lambda u: get_line(u))
                self.assertEqual(self.proxy.connections, 0)
                self.assertEqual(self.origin.paths, [])
                self.assertEqual(self.tree(base), [])

    def test_loopback_never_proxied(self):
        env = {"HTTP_PROXY": self.proxy.url, "HTTPS_PROXY": self.proxy.url}
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                self.fetch(env, OK, url=self.origin.url_for("/ov", host=host))
                self.assertEqual(self.proxy.connections, 0)
                self.assertEqual(self.origin.paths, ["/ov/c/a.yaml"])

    def test_cgi_environment(self):
        self.fetch({"HTTP_PROXY": self.proxy.url, "REQUEST_METHOD": "GET"},
                   lambda u: get_line(u, contains=["CGI"]))
        self.assertEqual(self.proxy.connections, 0)

    def test_https_through_a_tunnel(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "via: tunnel\n"}}, tls=self.far_cert())
        proxy = self.start_proxy(origin)
        url = "https://far.invalid:%d/ov" % origin.port
        p = proxy.url
        cases = [
            {"HTTPS_PROXY": p},
            {"https_proxy": p},
            {"HTTPS_PROXY": p, "HTTP_PROXY": p, "REQUEST_METHOD": "GET"},
        ]
        for i, env in enumerate(cases):
            with self.subTest(env=env):
                base = self.mkdir("tunnel%d" % i)
                origin.reset()
                proxy.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                self.assertEqual(proxy.request_lines,
                                 ["CONNECT far.invalid:%d HTTP/1.1" % origin.port])
                self.assertEqual(origin.paths, ["/ov/c/a.yaml"])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"via: tunnel\n")

    def test_tunnel_refused(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "a: 1\n"}}, tls=self.far_cert())
        proxy = self.start_proxy(origin, connect_status=403)
        url = "https://far.invalid:%d/ov" % origin.port
        base = self.mkdir("refused")
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                   env=self.env(HTTPS_PROXY=proxy.url)),
                          url=url, base=base, chart="c", features=["a"],
                          outcomes=[lambda u: get_line(u)])
        self.assertEqual(proxy.request_lines, ["CONNECT far.invalid:%d HTTP/1.1" % origin.port])
        self.assertEqual(origin.paths, [])
        self.assertEqual(self.tree(base), [])


class CredentialsTest(DownloadCase):

    def test_password_is_masked(self):
        srv = self.server({"/ov/c/b.yaml": {"auth": "user:" + SECRET, "body": "b: 1\n"}})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, srv.port)
        shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"])
        self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                          features=["a", "b"], outcomes=[OK, NOT_FOUND, NOT_FOUND])
        self.assertNoSecret(outcome, SECRET)
        self.assertEqual(len(srv.requests), 3)
        for req in srv.requests:
            self.assertEqual(req.headers.get("Authorization"), basic("user:" + SECRET), req.path)
        self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: 1\n")

    def test_password_masked_in_error_lines(self):
        closed = unused_port()
        cases = [
            ("connection refused", "http://user:%s@127.0.0.1:%d/ov" % (SECRET, closed),
             "http://user:***@127.0.0.1:%d/ov" % closed, lambda u: get_line(u)),
            ("unparsable URL", "http://user:%s@127.0.0.1:%d/%%zz" % (SECRET, closed),
             "http://user:***@127.0.0.1:%d/%%zz" % closed,
             lambda u: b"parse " + quote(u) + b': invalid URL escape "%zz"'),
        ]
        for i, (desc, url, shown, line) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
                self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                                  features=["a"], outcomes=[line])
                self.assertNoSecret(outcome, SECRET)

    def test_no_authorization_after_redirect_to_another_host(self):
        other = self.server({"/x/a.yaml": {"body": "a: other\n"}})
        first = self.server({"/ov/c/a.yaml": {
            "auth": "user:" + SECRET, "status": 302,
            "redirect": other.url_for("/x/a.yaml", host="localhost")}})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, first.port)
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
        self.assertReport(outcome, url=url, shown_url="http://user:***@127.0.0.1:%d/ov"
                          % first.port, base=base, chart="c", features=["a"], outcomes=[OK])
        self.assertNoSecret(outcome, SECRET)
        self.assertEqual(first.requests[0].headers.get("Authorization"), basic("user:" + SECRET))
        self.assertEqual(other.paths, ["/x/a.yaml"])
        self.assertNotIn("Authorization", other.requests[0].headers)
        self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"a: other\n")


    def test_credentials_on_redirects(self):
        """The password of the URL goes only to its own scheme, host and port."""
        servers = {"plain": self.server(), "other": self.server()}   # one host, two ports

        def server(name):
            if name == "both" and name not in servers:
                # https and plain http on one port: URLs that differ in the scheme alone.
                servers[name] = self.server(tls=self.certs().server, also_plain=True)
            return servers[name]

        cases = [
            # description, (server, scheme, host) of the URL, the same of the redirect target
            # (None: as in the URL), whether the target receives the password
            ("same origin", ("plain", "http", "127.0.0.1"), ("plain", None, None), True),
            ("host in other letters", ("plain", "http", "LocalHost"),
             ("plain", None, "localHOST"), True),
            ("same host, another port", ("plain", "http", "127.0.0.1"), ("other", None, None),
             False),
            ("another host, same port", ("plain", "http", "127.0.0.1"),
             ("plain", None, "localhost"), False),
            ("https to http, same host and port", ("both", "https", "127.0.0.1"),
             ("both", "http", None), False),
            ("http to https, same host and port", ("both", "http", "127.0.0.1"),
             ("both", "https", None), False),
            ("https, same origin", ("both", "https", "127.0.0.1"), ("both", None, None), True),
        ]
        for i, (desc, (name, scheme, host), (to_name, to_scheme, to_host), sent) in \
                enumerate(cases):
            with self.subTest(desc):
                first, dest = server(name), server(to_name)
                for srv in servers.values():
                    srv.reset()
                final = "/to/%d.yaml" % i
                location = dest.url_for(final, host=to_host or host, scheme=to_scheme or scheme)
                first.set_route("/ov/c/a.yaml", {"auth": "user:" + SECRET, "status": 302,
                                                 "redirect": location})
                dest.set_route(final, {"body": "to: %d\n" % i})
                url = first.url_for("/ov", host=host, scheme=scheme).replace(
                    "://", "://user:%s@" % SECRET)
                shown = url.replace(SECRET, "***")
                base = self.mkdir("case%d" % i)
                outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
                self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                                  features=["a"], outcomes=[OK])
                self.assertNoSecret(outcome, SECRET)
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"to: %d\n" % i)
                self.assertEqual(first.requests[0].headers.get("Authorization"),
                                 basic("user:" + SECRET))
                landed = [r for srv in servers.values() for r in srv.requests if r.path == final]
                self.assertEqual(len(landed), 1, "one request reaches the redirect target")
                self.assertEqual(landed[0].headers.get("Authorization"),
                                 basic("user:" + SECRET) if sent else None)
                self.assertNoSecretSent(servers.values(), first)

    def test_unparsable_location_with_a_password(self):
        loc_secret = "l0cs3cr3t"
        srv = self.server()
        location = "http://x:%s@127.0.0.1:%d/%%zz" % (loc_secret, srv.port)
        shown_location = quote("http://x:***@127.0.0.1:%d/%%zz" % srv.port)
        srv.set_route("/ov/c/a.yaml", {"auth": "user:" + SECRET, "status": 302,
                                       "redirect": location})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, srv.port)
        shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
        line = (b"Get " + quote(shown + "/c/a.yaml") + b": failed to parse Location header "
                + shown_location + b": parse " + shown_location + b': invalid URL escape "%zz"')
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
        self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                          features=["a"], outcomes=[line])
        self.assertNoSecret(outcome, SECRET)
        self.assertNoSecret(outcome, loc_secret)
        self.assertEqual(srv.paths, ["/ov/c/a.yaml"], "the Location is not followed")
        self.assertEqual(self.tree(base), [])

    def assertNoSecretSent(self, servers, origin):
        """The password is sent as Authorization to origin only, and nowhere else in any form."""
        encoded = base64.b64encode(("user:" + SECRET).encode()).decode()
        for srv in servers:
            for req in srv.requests:
                for name, value in req.headers.pairs():
                    if srv is origin and name.lower() == "authorization":
                        continue
                    self.assertNotIn(SECRET, value, "%s: %s" % (req.path, name))
                    self.assertNotIn(encoded, value, "%s: %s" % (req.path, name))
                self.assertNotIn(SECRET, req.path)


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


def _writing_into(pid, directory):
    """Whether process pid has a file open in directory (not the directory itself); a file
    that has no name yet shows there too."""
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            if os.readlink(os.path.join(fds, fd)).startswith(directory + "/"):
                return True
    except OSError:
        pass  # the process is gone
    return False


def _wait_stopped(pid):
    """Waits until the process pid is stopped (or gone); True when it is stopped."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        if state in ("T", "t"):
            return True
        if state in ("Z", "X"):
            return False
        time.sleep(0.001)
    return False


def _default_signals():
    # The run behaves as from a terminal, whatever the test runner ignores.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


class InterruptTest(DownloadCase):
    """Ctrl-C, kill or a closed terminal in the middle of a download leaves nothing behind."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def start(self, base, url):
        return subprocess.Popen([BIN, "-d", "-u", url, "-p", base, "-c", "c", "a"], cwd=self.tmp,
                                env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=_default_signals)

    def finish(self, proc):
        try:
            return proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_signal_while_the_file_is_written(self):
        # The run is stopped as soon as it has a file open in the chart directory (its
        # temporary file, which may have no name yet); only when that file is still open and the
        # target is not there is the signal sent, so it surely lands mid-write. A run that got
        # through before it was stopped is tried again with a larger body.
        srv = self.server()
        url = srv.url + "/ov"
        for sig in self.SIGNALS:
            with self.subTest(sig.name):
                landed = False
                for attempt, size in enumerate((16 << 20, 32 << 20, 48 << 20, 60 << 20)):
                    base = self.mkdir("%s-%d" % (sig.name, attempt))
                    chart = self.mkdir(base, "c")
                    srv.set_route("/ov/c/a.yaml", {"big": size})
                    proc = self.start(base, url)
                    while proc.poll() is None and not _writing_into(proc.pid, chart):
                        pass
                    if proc.poll() is None:
                        os.kill(proc.pid, signal.SIGSTOP)
                        stopped = _wait_stopped(proc.pid)
                        landed = (stopped and _writing_into(proc.pid, chart)
                                  and "a.yaml" not in os.listdir(chart))
                        if landed:
                            os.kill(proc.pid, sig)
                        os.kill(proc.pid, signal.SIGCONT)
                    _, err = self.finish(proc)
                    if landed:
                        break
                    self.assertEqual(proc.returncode, 0, err)
                self.assertTrue(landed, "the signal never came while the file was written")
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.tree(base), ["c/"], "no temporary or partial file")

    def test_signal_while_the_body_arrives(self):
        srv = self.server({"/ov/c/a.yaml": {"stall_after": 100000, "length": 200000,
                                            "stall_seconds": 30}})
        url = srv.url + "/ov"
        for sig in self.SIGNALS:
            with self.subTest(sig.name):
                srv.reset()
                base = self.mkdir(sig.name)
                proc = self.start(base, url)
                self.assertTrue(srv.wait_for_requests(1, timeout=30), "no request came")
                time.sleep(0.2)  # the first part of the body is read meanwhile
                os.kill(proc.pid, sig)
                _, err = self.finish(proc)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.tree(base), [], "no file, no directory")


class FileSystemErrorTest(DownloadCase):

    def setUp(self):
        super().setUp()
        self.srv = self.server()
        self.url = self.srv.url + "/ov"

    def serve(self, names, rule):
        for name in names:
            self.srv.set_route("/ov/c/" + name, rule)

    def test_regular_file_in_the_way(self):
        self.serve(["a.yaml", "b.yaml", "a-b.yaml", "s/a.yaml", "x/y.yaml"], {"body": "z: 1\n"})

        def file_as_chart(base):
            self.touch(base, "c", content=b"i am a file\n")

        def file_as_feature_dir(base):
            self.touch(base, "c", "x", content=b"i am a file\n")

        cases = [
            ("file where the chart directory goes", file_as_chart, "", ["a", "b"], "c"),
            ("file where the chart directory goes, subchart", file_as_chart, "s", ["a"], "c"),
            ("file where a feature directory goes", file_as_feature_dir, "", ["x/y"], "c/x"),
        ]
        for i, (desc, make, sub, features, blocked) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                make(base)
                args = ["-d", "-u", self.url, "-p", base, "-c", "c"] + features
                if sub:
                    args += ["-s", sub]
                line = b"mkdir " + b(os.path.join(base, blocked)) + b": not a directory"
                self.srv.reset()
                n = 2 ** len(features) - 1
                self.assertReport(self.gvo(args), url=self.url, base=base, chart="c",
                                  subchart=sub, features=features, outcomes=[line] * n)
                self.assertEqual(len(self.srv.requests), n, "each candidate is fetched")
                self.assertEqual(self.read(os.path.join(base, blocked)), b"i am a file\n")

    def test_file_too_large(self):
        # The same failed writes as on a full disk, without root: a file size limit.
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # write fails with EFBIG instead

        base = self.mkdir("limited")
        self.serve(["b.yaml", "a-b.yaml"], {"body_size": 200000})
        self.serve(["a.yaml"], {"body": "a: small\n"})
        too_large = lambda name: (b"write " + b(os.path.join(base, "c", name))  # noqa: E731
                                  + b": file too large")
        self.assertReport(self.gvo(["-d", "-u", self.url, "-p", base, "-c", "c", "a", "b"],
                                   preexec=limit_file_size),
                          url=self.url, base=base, chart="c", features=["a", "b"],
                          outcomes=[too_large("b.yaml"), OK, too_large("a-b.yaml")])
        self.assertEqual(self.tree(base), ["c/", "c/a.yaml"], "no partial or temporary file")
        self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"a: small\n")

    def mount_tmpfs(self, name, options):
        point = self.mkdir(name)
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", point],
                           check=True, capture_output=True, timeout=30)
        except (OSError, subprocess.SubprocessError) as e:
            detail = (getattr(e, "stderr", None) or b"").decode(errors="replace").strip()
            missing("cannot mount a tmpfs (needs root): %s" % (detail or e))
        self.addCleanup(subprocess.run, ["umount", point], capture_output=True, timeout=30)
        return point

    def remount_read_only(self, point):
        subprocess.run(["mount", "-o", "remount,ro", point], check=True, capture_output=True,
                       timeout=30)

    def test_disk_full(self):
        base = self.mount_tmpfs("full", "size=64k")
        self.serve(["b.yaml", "a-b.yaml"], {"body_size": 200000})
        self.serve(["a.yaml"], {"body": "a: small\n"})
        nospace = lambda name: (b"write " + b(os.path.join(base, "c", name))  # noqa: E731
                                + b": no space left on device")
        self.assertReport(self.gvo(["-d", "-u", self.url, "-p", base, "-c", "c", "a", "b"]),
                          url=self.url, base=base, chart="c", features=["a", "b"],
                          outcomes=[nospace("b.yaml"), OK, nospace("a-b.yaml")])
        self.assertEqual(self.tree(base), ["c/", "c/a.yaml"], "no partial or temporary file")
        self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"a: small\n")

    def test_read_only_file_system(self):
        self.serve(["a.yaml"], {"body": "a: 1\n"})
        cases = [("chart directory exists", True, "open", "c/a.yaml"),
                 ("chart directory missing", False, "mkdir", "c")]
        for i, (desc, with_dir, op, failing) in enumerate(cases):
            with self.subTest(desc):
                base = self.mount_tmpfs("ro%d" % i, "size=64k")
                if with_dir:
                    os.mkdir(os.path.join(base, "c"))
                self.remount_read_only(base)
                line = (b(op) + b" " + b(os.path.join(base, failing))
                        + b": read-only file system")
                self.assertReport(self.gvo(["-d", "-u", self.url, "-p", base, "-c", "c", "a"]),
                                  url=self.url, base=base, chart="c", features=["a"],
                                  outcomes=[line])
                self.assertEqual(self.tree(base), ["c/"] if with_dir else [])


if __name__ == "__main__":
    unittest.main()
