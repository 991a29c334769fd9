"""End-to-end tests of what a download leaves in the override tree: links written through as the
system would, temporary files that never outlive a run, closed standard streams, interrupts,
and file system errors."""

import fcntl
import os
import resource
import signal
import subprocess
import time
import unittest

from download_support import (FOUND, NOT_FOUND, OK, DownloadCase, b, download_report, missing)
from gvo_e2e import BIN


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
