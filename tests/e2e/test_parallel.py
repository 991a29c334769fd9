"""End-to-end tests of downloads that run side by side: whatever order the replies come in, and
whatever happens to a shared connection, the report, the result line and the stored files are
those of a run that downloads one candidate after another (GET_VALUES_OVERRIDES_PARALLEL=1)."""

import os
import signal
import subprocess

from download_support import NOT_FOUND, OK, DownloadCase, Nghttpd, b, need_tool
from gvo_e2e import BIN, candidates
from servers.nginx import Nginx
from servers.relay import Relay

SEQUENTIAL = {"GET_VALUES_OVERRIDES_PARALLEL": "1"}


class ParallelCase(DownloadCase):

    def run_both(self, args, url_of, tag):
        """Runs args (with -p added) one at a time and side by side; returns both outcomes and
        the trees they left."""
        results = {}
        for mode, extra in (("sequential", SEQUENTIAL), ("parallel", {})):
            base = self.mkdir(tag + "-" + mode)
            outcome = self.gvo(args + ["-p", base], env=self.env(**extra))
            files = {p: self.read(os.path.join(base, p)) for p in self.tree(base)
                     if not p.endswith("/")}
            # The report names the base path, which differs between the two runs.
            results[mode] = (outcome[0], outcome[1].replace(b(base), b"BASE"),
                             outcome[2].replace(b(base), b"BASE"), files)
        return results

    def assertSameRuns(self, results):
        self.assertEqual(results["parallel"], results["sequential"])

    def nginx(self, backend, **options):
        need_tool("nginx", "nginx-light")
        c = self.certs()
        server = Nginx(c.server_cert, c.server_key, backend=backend, **options).start()
        self.addCleanup(server.close)
        return server


class OrderTest(ParallelCase):
    """Replies that come back in reverse order are still reported in candidate order."""

    FEATURES = ["a", "b", "c", "d", "e"]

    def routes(self):
        names = [n.decode() for n in candidates(self.FEATURES)]
        present = {"e.yaml", "b-c.yaml", "a.yaml", "a-b-d.yaml", "a-b-c-d-e.yaml"}
        # The later the candidate, the sooner its reply: every reply overtakes the ones before.
        routes = {}
        for i, name in enumerate(names):
            rule = {"delay_ms": 20 * (len(names) - i)}
            if name in present:
                rule["body"] = "name: %s\n" % name
            else:
                rule.update(status=404, reason="Not Found")
            routes["/ov/c/" + name] = rule
        outcomes = [OK if n in present else NOT_FOUND for n in names]
        return routes, outcomes

    def check(self, url, srv, tag):
        routes, outcomes = self.routes()
        results = self.run_both(["-d", "-u", url, "-c", "c"] + self.FEATURES, url, tag)
        self.assertSameRuns(results)
        rc, out, err, files = results["parallel"]
        self.assertReport((rc, out.replace(b"BASE", b"B"), err.replace(b"BASE", b"B")),
                          url=url, base="B", chart="c", features=self.FEATURES,
                          outcomes=outcomes)
        self.assertEqual(sorted(files), sorted("c/" + n for n, o in zip(
            [n.decode() for n in candidates(self.FEATURES)], outcomes) if o == OK))

    def test_http1(self):
        routes, _ = self.routes()
        srv = self.server(routes, tls=self.certs().server)
        self.check(srv.url + "/ov", srv, "h1")
        # The parallel run used more than one connection: the downloads did overlap.
        self.assertGreater(len({r.connection for r in srv.requests}), 1)

    def test_http2(self):
        routes, _ = self.routes()
        backend = self.server(routes)
        front = self.nginx(backend.url)
        self.check(front.url + "/ov", backend, "h2")


class SharedConnectionTest(ParallelCase):

    def test_reset_connection_mid_run(self):
        # Every reply takes a second; meanwhile the worker that holds the HTTP/2 connection is
        # killed. Its streams are lost before any reply head came, so each is made again, once,
        # on a new connection, and nothing is missing from the report.
        features = ["a", "b", "c"]
        names = [n.decode() for n in candidates(features)]
        present = {"c.yaml", "a-b.yaml"}
        routes = {"/ov/c/" + n: ({"body": "n: %s\n" % n} if n in present else
                                 {"status": 404, "reason": "Not Found"}) for n in names}
        backend = self.server(routes, request_delay_ms=1000)
        front = self.nginx(backend.url)
        base = self.mkdir("ov")
        url = front.url + "/ov"
        proc = subprocess.Popen([BIN, "-d", "-u", url, "-p", base, "-c", "c"] + features,
                                cwd=self.tmp, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        self.assertTrue(backend.wait_for_requests(len(names), timeout=20),
                        "every request reached the backend")
        for pid in front.workers():
            os.kill(pid, signal.SIGKILL)
        out, err = proc.communicate(timeout=60)
        self.assertReport((proc.returncode, out, err), url=url, base=base, chart="c",
                          features=features,
                          outcomes=[OK if n in present else NOT_FOUND for n in names])

    def test_stream_limit_below_the_window(self):
        # The server allows one stream at a time. Its settings come with its first reply, a
        # round trip after the first burst of streams went out: it refuses all of them but one.
        # libcurl sends refused streams again on a new connection, where the same happens, and
        # gives up after five tries: files on the server were reported as not downloaded.
        need_tool("nghttpd", "nghttp2-server")
        features = ["a", "b", "c", "d", "e"]
        names = [n.decode() for n in candidates(features)]
        htdocs = self.mkdir("htdocs")
        present = set(names[::3])
        for n in present:
            self.touch("htdocs", "ov", "c", n, content=b"n: " + b(n) + b"\n")
        base = self.mkdir("ov")
        c = self.certs()
        with Nghttpd(htdocs, c.server_cert, c.server_key, extra_args=["-m", "1"]) as h2, \
                Relay("127.0.0.1", h2.port, rtt_ms=20) as relay:
            url = "https://127.0.0.1:%d/ov" % relay.port
            self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c"] + features),
                              url=url, base=base, chart="c", features=features,
                              outcomes=[OK if n in present else NOT_FOUND for n in names])
            # The first connection; the one libcurl opens for the refused streams, which is
            # given up; the one that carries the rest once the server's limit is known.
            self.assertLessEqual(relay.accepted, 3)
            self.assertEqual(set(h2.paths), {"/ov/c/" + n for n in names})


class RepeatedNameTest(ParallelCase):

    def test_one_request_per_url(self):
        # a, a, b: b.yaml, a.yaml, a-b.yaml, a.yaml, a-b.yaml, a-a.yaml, a-a-b.yaml. The second
        # a.yaml is found where the first was stored; the second a-b.yaml gets the same 404.
        features = ["a", "a", "b"]
        srv = self.server({"/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"
        results = self.run_both(["-d", "-u", url, "-c", "c"] + features, url, "rep")
        self.assertSameRuns(results)
        srv.reset()
        base = self.mkdir("again")
        self.gvo(["-d", "-u", url, "-p", base, "-c", "c"] + features)
        paths = srv.paths
        self.assertEqual(sorted(paths), sorted(set(paths)), "one request per distinct URL")
        self.assertEqual(set(paths), {"/ov/c/" + n.decode() for n in candidates(features)})


class MemoryTest(ParallelCase):

    def test_bodies_waiting_their_turn_are_capped(self):
        # The first candidate is slow; the 30 behind it are 8 MiB files that nginx sends at full
        # speed. Held all at once they would take 240 MiB; a download nobody waits for yet is
        # put off when its body would pass 32 MiB, and fetched once it is waited for.
        features = ["a", "b", "c", "d", "e"]
        names = [n.decode() for n in candidates(features)]
        root = self.mkdir("htdocs")
        blob = os.urandom(8 << 20)
        for n in names[1:]:
            self.touch("htdocs", "ov", "c", n, content=blob)
        backend = self.server({"/ov/c/" + names[0]: {"body": "slow: 1\n", "delay_ms": 2000}})
        for http2 in (True, False):
            with self.subTest(http2=http2):
                front = self.nginx(backend.url, root=root, http2=http2)
                base = self.mkdir("ov-%s" % http2)
                # A sanitizer build would keep freed memory in quarantine and count it.
                env = self.env(ASAN_OPTIONS="quarantine_size_mb=0:detect_leaks=0")
                proc = subprocess.Popen(
                    [BIN, "-d", "-u", front.url + "/ov", "-p", base, "-c", "c"] + features,
                    cwd=self.tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                out = proc.stdout.read()
                proc.stdout.close()
                # wait4 gives the peak memory of this one process.
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(out.count(b"--values "), len(names))
                self.assertEqual(self.read(os.path.join(base, "c", names[-1])), blob)
                self.assertLess(usage.ru_maxrss / 1024, 150, "peak memory of the run, MiB")
