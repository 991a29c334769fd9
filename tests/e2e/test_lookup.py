"""End-to-end tests of the local lookup: candidate order, what counts as present, how the local
paths are formed, and the result line, over small fixture trees in temporary directories."""

import os
import shutil
import unittest

from gvo_e2e import BIN, DEFAULT_URL, E2ECase, b, candidates, run
from needs import missing


def candidate_lines(stderr):
    prefix = b"Override candidate: "
    return [line[len(prefix):] for line in stderr.split(b"\n") if line.startswith(prefix)]


class OrderTest(E2ECase):

    def test_candidate_order(self):
        cases = [
            (["x"], ["x"]),
            (["a", "b"], ["b", "a", "a-b"]),
            (["a", "b", "c"], ["c", "b", "b-c", "a", "a-c", "a-b", "a-b-c"]),
            (["a", "b", "c", "d"], ["d", "c", "c-d", "b", "b-d", "b-c", "b-c-d", "a", "a-d",
                                    "a-c", "a-c-d", "a-b", "a-b-d", "a-b-c", "a-b-c-d"]),
            (["b", "a"], ["a", "b", "b-a"]),     # order given, not sorted
        ]
        base = self.mkdir("ov")
        for features, names in cases:
            with self.subTest(features=features):
                checks = [("%s/c/%s.yaml" % (base, n), False) for n in names]
                self.assertRun(run(["-p", base, "-c", "c"] + features, cwd=self.tmp),
                               base=base, chart="c", features=features, checks=checks)
        self.assertEqual(os.listdir(base), [], "a run without download must create nothing")

    def test_results_follow_candidate_order(self):
        base = self.mkdir("ov")
        # Created in an order unrelated to the candidate order.
        for name in ["a-b-c", "c", "a", "b-c"]:
            self.touch("ov", "chart", name + ".yaml")
        names = ["c", "b", "b-c", "a", "a-c", "a-b", "a-b-c"]
        present = {"c", "b-c", "a", "a-b-c"}
        checks = [("%s/chart/%s.yaml" % (base, n), n in present) for n in names]
        self.assertRun(run(["a", "-c", "chart", "b", "-p", base, "c"], cwd=self.tmp),
                       base=base, chart="chart", features=["a", "b", "c"], checks=checks)

    def test_example_run(self):
        base = self.mkdir("srv", "ov")
        self.touch("srv", "ov", "mychart", "b.yaml")
        outcome = run(["-c", "mychart", "-p", base, "a", "b"], cwd=self.tmp)
        rc, out, err = outcome
        self.assertEqual(out, b"--values " + b(base) + b"/mychart/b.yaml\n")
        self.assertRun(outcome, base=base, chart="mychart", features=["a", "b"], checks=[
            (base + "/mychart/b.yaml", True),
            (base + "/mychart/a.yaml", False),
            (base + "/mychart/a-b.yaml", False),
        ])
        self.touch("srv", "ov", "mychart", "a-b.yaml")
        self.assertRun(run(["-c", "mychart", "-p", base, "a", "b"], cwd=self.tmp),
                       base=base, chart="mychart", features=["a", "b"], checks=[
                           (base + "/mychart/b.yaml", True),
                           (base + "/mychart/a.yaml", False),
                           (base + "/mychart/a-b.yaml", True),
                       ])


class EntryKindTest(E2ECase):
    """What stands at the local path decides between found and not found."""

    def kinds(self):
        def regular(d):
            self.write(d, "a.yaml", b"x: 1\n")

        def empty(d):
            self.write(d, "a.yaml", b"")

        def directory(d):
            os.mkdir(os.path.join(d, "a.yaml"))

        def symlink_to_file(d):
            self.write(d, "target.txt", b"x: 1\n")
            os.symlink(os.path.join(d, "target.txt"), os.path.join(d, "a.yaml"))

        def relative_symlink(d):
            os.mkdir(os.path.join(d, "real"))
            self.write(os.path.join(d, "real"), "t.yaml", b"x: 1\n")
            os.symlink("real/t.yaml", os.path.join(d, "a.yaml"))

        def symlink_chain(d):
            self.write(d, "t", b"x: 1\n")
            os.symlink("t", os.path.join(d, "l1"))
            os.symlink("l1", os.path.join(d, "a.yaml"))

        def symlink_to_dir(d):
            os.mkdir(os.path.join(d, "sub"))
            os.symlink("sub", os.path.join(d, "a.yaml"))

        def dangling(d):
            os.symlink(os.path.join(d, "missing.yaml"), os.path.join(d, "a.yaml"))

        def loop(d):
            os.symlink("a.yaml", os.path.join(d, "a.yaml"))

        def fifo(d):
            os.mkfifo(os.path.join(d, "a.yaml"))

        def unreadable(d):
            self.write(d, "a.yaml", b"x: 1\n")
            os.chmod(os.path.join(d, "a.yaml"), 0)

        def other_name(d):
            self.write(d, "a.yml", b"")
            self.write(d, "A.yaml", b"")
            self.write(d, "a.yaml.bak", b"")

        return [
            ("regular file", regular, True),
            ("empty file", empty, True),
            ("directory", directory, True),
            ("symlink to a file", symlink_to_file, True),
            ("relative symlink", relative_symlink, True),
            ("chain of symlinks", symlink_chain, True),
            ("symlink to a directory", symlink_to_dir, True),
            ("fifo", fifo, True),
            ("unreadable file", unreadable, True),
            ("dangling symlink", dangling, False),
            ("symlink loop", loop, False),
            ("only similar names", other_name, False),
        ]

    @staticmethod
    def write(directory, name, content):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content)

    def test_entry_kinds(self):
        for i, (desc, make, found) in enumerate(self.kinds()):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                make(self.mkdir("case%d" % i, "c"))
                self.assertRun(run(["-p", base, "-c", "c", "a"], cwd=self.tmp),
                               base=base, chart="c", features=["a"],
                               checks=[(base + "/c/a.yaml", found)])

    def test_file_in_place_of_a_directory(self):
        base = self.mkdir("ov")
        self.touch("ov", "filechart")                 # the chart level is a file
        self.touch("ov", "c", "f")                    # a feature's directory part is a file
        self.touch("ov", "c", "g", "x.yaml")
        cases = [
            (["-c", "filechart", "a"], "filechart", ["a"],
             [(base + "/filechart/a.yaml", False)]),
            (["-c", "c", "-s", "f", "a"], "c", ["a"], [(base + "/c/f/a.yaml", False)]),
            (["-c", "c", "f/x", "g/x"], "c", ["f/x", "g/x"], [
                (base + "/c/g/x.yaml", True),
                (base + "/c/f/x.yaml", False),
                (base + "/c/f/x-g/x.yaml", False),
            ]),
        ]
        for args, chart, features, checks in cases:
            with self.subTest(args=args):
                subchart = b"f" if "-s" in args else b""
                self.assertRun(run(["-p", base] + args, cwd=self.tmp), base=base, chart=chart,
                               subchart=subchart, features=features, checks=checks)

    def test_permission_denied(self):
        # Permissions do not stop root; as root, run the binary as an unprivileged user. The
        # build tree may sit below a folder that user cannot enter (a checkout under a 0700
        # home), so the user runs a copy in the test's own directory.
        user = None
        binary = BIN
        if os.geteuid() == 0:
            user = 65534
            os.chmod(self.tmp, 0o755)
            binary = os.path.join(self.mkdir("bin"), "get-values-overrides")
            shutil.copy(BIN, binary)
            os.chmod(os.path.dirname(binary), 0o755)
            os.chmod(binary, 0o755)
        base = self.mkdir("ov")
        self.touch("ov", "c", "a.yaml")
        self.touch("ov", "c", "b.yaml")
        os.chmod(self.path("ov", "c", "b.yaml"), 0)   # unreadable, but its status is known
        os.chmod(self.path("ov", "c"), 0o644)          # no search permission
        self.addCleanup(os.chmod, self.path("ov", "c"), 0o755)
        for path in [self.path("ov"), self.tmp]:
            os.chmod(path, 0o755)
        try:
            outcome = run(["-p", base, "-c", "c", "a"], cwd=self.tmp, user=user, binary=binary)
        except PermissionError as e:
            missing("cannot run the binary as uid %s: %s" % (user, e))
        self.assertRun(outcome, base=base, chart="c", features=["a"],
                       checks=[(base + "/c/a.yaml", False)])
        os.chmod(self.path("ov", "c"), 0o711)          # search, but no listing
        self.assertRun(run(["-p", base, "-c", "c", "a", "b"], cwd=self.tmp, user=user,
                           binary=binary),
                       base=base, chart="c", features=["a", "b"],
                       checks=[(base + "/c/b.yaml", True), (base + "/c/a.yaml", True),
                               (base + "/c/a-b.yaml", False)])


class LocalPathTest(E2ECase):

    def test_path_cleaning(self):
        # (base path, chart, subchart, feature, local path of the single candidate)
        rows = [
            ("/srv/ov", "c", "", "a", "/srv/ov/c/a.yaml"),
            ("/srv//ov//", "c", "", "a", "/srv/ov/c/a.yaml"),
            ("", "c", "", "a", "c/a.yaml"),
            ("", "c", "s", "a", "c/s/a.yaml"),
            ("./ov/", "c", "", "a", "ov/c/a.yaml"),
            ("/srv/ov", "../other", "", "a", "/srv/other/a.yaml"),
            ("/srv/ov", "c", "../../..", "a", "/a.yaml"),
            ("ov", "../../x", "", "a", "../x/a.yaml"),
            ("/srv/ov", "", "", "a", "/srv/ov/a.yaml"),
            ("/srv/ov", "/abs", "", "a", "/srv/ov/abs/a.yaml"),
            ("/srv/ov", "c/", "/s/", "a", "/srv/ov/c/s/a.yaml"),
            ("/srv/ov", "", "s", "a", "/srv/ov/s/a.yaml"),
            ("/srv/ov", "c", ".", "a", "/srv/ov/c/a.yaml"),
            ("/srv/ov", ".", "", "a", "/srv/ov/a.yaml"),
            ("/srv/ov/.", "./c/.", "", "a", "/srv/ov/c/a.yaml"),
            ("/srv/ov/x/..", "c", "", "a", "/srv/ov/c/a.yaml"),
            ("/srv/ov", "../../../..", "", "a", "/a.yaml"),
            ("/", "c", "", "a", "/c/a.yaml"),
            ("/", "..", "", "a", "/a.yaml"),
            ("//srv", "c", "", "a", "/srv/c/a.yaml"),
            ("", "", "", "a", "a.yaml"),
            (".", "", "", "a", "a.yaml"),
            ("..", "..", "", "a", "../../a.yaml"),
            ("ov", "..", "", "a", "a.yaml"),
            ("ov", "../..", "", "a", "../a.yaml"),
            ("../ov", "c", "", "a", "../ov/c/a.yaml"),
            ("~/ov", "c", "", "a", "~/ov/c/a.yaml"),
            ("/srv/ov", "c", "", "x/y", "/srv/ov/c/x/y.yaml"),
            ("/srv/ov", "c", "", "/x", "/srv/ov/c/x.yaml"),
            ("/srv/ov", "c", "", "x/", "/srv/ov/c/x/.yaml"),
            ("/srv/ov", "c", "", "x//y", "/srv/ov/c/x/y.yaml"),
            ("/srv/ov", "c", "s", "../b", "/srv/ov/c/b.yaml"),
            ("/srv/ov", "c", "", "../../../..", "/...yaml"),
            ("/srv/ov", "c", "", "..", "/srv/ov/c/...yaml"),
        ]
        for base, chart, subchart, feature, expected in rows:
            with self.subTest(base=base, chart=chart, subchart=subchart, feature=feature):
                args = ["--path=" + base, "--chart=" + chart, "--subchart=" + subchart, feature]
                rc, out, err = run(args, cwd=self.tmp)
                self.assertEqual(rc, 0, err)
                self.assertIn(b"\nBase path: " + b(base) + b"\n", err)
                self.assertEqual(candidate_lines(err), [b(expected)], err)

    def test_base_path_spellings(self):
        base = self.mkdir("ov")
        self.touch("ov", "c", "a.yaml")
        spellings = [base, base + "/", base + "//", self.tmp + "//ov", self.tmp + "/./ov/.",
                     self.tmp + "/ov/c/..", self.tmp + "/x/../ov", "/" + base]
        for spelling in spellings:
            with self.subTest(path=spelling):
                self.assertRun(run(["-p", spelling, "-c", "c", "a"], cwd=self.tmp),
                               base=spelling, chart="c", features=["a"],
                               checks=[(base + "/c/a.yaml", True)])

    def test_empty_base_path_is_relative_to_cwd(self):
        self.touch("c", "a.yaml")
        self.touch("c", "s", "b.yaml")
        self.touch("top.yaml")
        cases = [
            (["--path=", "-c", "c", "a"], "c", "", ["a"], [("c/a.yaml", True)]),
            (["-p", "", "-c", "c", "x", "a"], "c", "", ["x", "a"],
             [("c/a.yaml", True), ("c/x.yaml", False), ("c/x-a.yaml", False)]),
            (["-p", "", "-c", "c", "-s", "s", "b"], "c", "s", ["b"], [("c/s/b.yaml", True)]),
            (["-p", "", "--chart=", "top"], "", "", ["top"], [("top.yaml", True)]),
        ]
        for args, chart, subchart, features, checks in cases:
            with self.subTest(args=args):
                self.assertRun(run(args, cwd=self.tmp), base="", chart=chart,
                               subchart=subchart, features=features, checks=checks)

    def test_relative_base_path(self):
        self.touch("ov", "c", "a.yaml")
        self.assertRun(run(["-p", "ov", "-c", "c", "a"], cwd=self.tmp), base="ov", chart="c",
                       features=["a"], checks=[("ov/c/a.yaml", True)])
        self.assertRun(run(["-p", "./ov/", "-c", "c", "a"], cwd=self.tmp), base="./ov/",
                       chart="c", features=["a"], checks=[("ov/c/a.yaml", True)])

    def test_empty_chart(self):
        base = self.mkdir("ov")
        self.touch("ov", "a.yaml")
        self.touch("ov", "s", "a.yaml")
        self.assertRun(run(["-p", base, "--chart=", "a"], cwd=self.tmp), base=base, chart="",
                       features=["a"], checks=[(base + "/a.yaml", True)])
        self.assertRun(run(["-p", base, "-c", "", "-s", "s", "a"], cwd=self.tmp), base=base,
                       chart="", subchart="s", features=["a"],
                       checks=[(base + "/s/a.yaml", True)])

    def test_subchart_level(self):
        base = self.mkdir("ov")
        self.touch("ov", "mychart", "a.yaml")          # not looked at with a subchart
        self.touch("ov", "mychart", "sub", "b.yaml")
        self.touch("ov", "mychart", "sub", "a-b.yaml")
        d = base + "/mychart/sub"
        self.assertRun(run(["-p", base, "-c", "mychart", "-s", "sub", "a", "b"], cwd=self.tmp),
                       base=base, chart="mychart", subchart="sub", features=["a", "b"],
                       checks=[(d + "/b.yaml", True), (d + "/a.yaml", False),
                               (d + "/a-b.yaml", True)])

    def test_dot_dot_leaves_the_override_directory(self):
        base = self.mkdir("srv", "ov")
        self.touch("srv", "x", "a.yaml")
        self.touch("srv", "ov", "c", "b.yaml")
        self.assertRun(run(["-p", base, "-c", "../x", "a"], cwd=self.tmp), base=base,
                       chart="../x", features=["a"],
                       checks=[(self.tmp + "/srv/x/a.yaml", True)])
        self.assertRun(run(["-p", base, "-c", "c", "-s", "..", "c/b"], cwd=self.tmp),
                       base=base, chart="c", subchart="..", features=["c/b"],
                       checks=[(self.tmp + "/srv/ov/c/b.yaml", True)])

    def test_lexical_dot_dot_ignores_symlinks(self):
        # ov/c is a symlink to elsewhere/deep/c; "c/.." is removed lexically, so the lookup
        # stays in ov and does not follow the link up into elsewhere/deep.
        base = self.mkdir("ov")
        self.mkdir("elsewhere", "deep", "c")
        self.touch("elsewhere", "deep", "a.yaml")
        self.touch("ov", "a.yaml")
        os.symlink(self.path("elsewhere", "deep", "c"), self.path("ov", "c"))
        self.assertRun(run(["-p", base, "-c", "c/..", "a"], cwd=self.tmp), base=base,
                       chart="c/..", features=["a"], checks=[(base + "/a.yaml", True)])
        os.remove(self.path("ov", "a.yaml"))
        self.assertRun(run(["-p", base, "-c", "c/..", "a"], cwd=self.tmp), base=base,
                       chart="c/..", features=["a"], checks=[(base + "/a.yaml", False)])

    def test_feature_with_slash(self):
        base = self.mkdir("ov")
        self.touch("ov", "c", "x", "y.yaml")
        self.assertRun(run(["-p", base, "-c", "c", "x/y"], cwd=self.tmp), base=base, chart="c",
                       features=["x/y"], checks=[(base + "/c/x/y.yaml", True)])

    def test_blanks_in_paths(self):
        base = self.mkdir("my ov")
        self.touch("my ov", "the chart", "x y.yaml")
        outcome = run(["-p", base, "-c", "the chart", "x y"], cwd=self.tmp)
        path = base + "/the chart/x y.yaml"
        self.assertRun(outcome, base=base, chart="the chart", features=["x y"],
                       checks=[(path, True)])
        self.assertEqual(outcome[1], b"--values " + b(path) + b"\n")

    def test_bytes_pass_through(self):
        base = self.mkdir("ov")
        name = b"caf\xc3\xa9-\xff\"q\\.yaml"
        with open(os.path.join(b(self.mkdir("ov", "c")), name), "wb"):
            pass
        feature = b"caf\xc3\xa9-\xff\"q\\"
        self.assertRun(run(["-p", base, "-c", "c", feature], cwd=self.tmp), base=base,
                       chart="c", features=[feature],
                       checks=[(b(base) + b"/c/" + name, True)])


class FeatureListTest(E2ECase):

    def test_feature_lists(self):
        base = self.mkdir("ov")
        for name in ["x.yaml", ".yaml", "a-.yaml", "a-b-c.yaml", "c.yaml"]:
            self.touch("ov", "c", name)
        d = base + "/c/"
        cases = [
            (["x", "x"], [("x.yaml", True), ("x.yaml", True), ("x-x.yaml", False)]),
            (["x", "x", "x"], [("x.yaml", True), ("x.yaml", True), ("x-x.yaml", False),
                               ("x.yaml", True), ("x-x.yaml", False), ("x-x.yaml", False),
                               ("x-x-x.yaml", False)]),
            ([""], [(".yaml", True)]),
            (["a", ""], [(".yaml", True), ("a.yaml", False), ("a-.yaml", True)]),
            (["", ""], [(".yaml", True), (".yaml", True), ("-.yaml", False)]),
            (["a-b", "c"], [("c.yaml", True), ("a-b.yaml", False), ("a-b-c.yaml", True)]),
            (["a", "b", "c"], [("c.yaml", True), ("b.yaml", False), ("b-c.yaml", False),
                               ("a.yaml", False), ("a-c.yaml", False), ("a-b.yaml", False),
                               ("a-b-c.yaml", True)]),
            (["x.yaml"], [("x.yaml.yaml", False)]),
        ]
        for features, checks in cases:
            with self.subTest(features=features):
                self.assertRun(run(["-p", base, "-c", "c"] + features, cwd=self.tmp),
                               base=base, chart="c", features=features,
                               checks=[(d + n, f) for n, f in checks])

    def test_32_or_more_features_look_up_nothing(self):
        base = self.mkdir("ov")
        self.touch("ov", "c", "f0.yaml")
        self.touch("ov", "c", "f31.yaml")
        for n in [32, 33, 64, 200]:
            features = ["f%d" % i for i in range(n)]
            with self.subTest(n=n):
                self.assertRun(run(["-p", base, "-c", "c"] + features, cwd=self.tmp),
                               base=base, chart="c", features=features, checks=[])

    def test_twenty_features(self):
        features = [chr(ord("a") + i) for i in range(20)]
        everything = "-".join(features) + ".yaml"
        for name in ["t.yaml", "a-t.yaml", everything]:
            self.touch(name)
        rc, out, err = run(["--path=", "--chart="] + features, cwd=self.tmp)
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"--values t.yaml --values a-t.yaml --values "
                         + b(everything) + b"\n")
        lines = err.split(b"\n")
        self.assertEqual(lines[:4], [b"Base URL: " + DEFAULT_URL, b"Base path: ", b"Chart: ",
                                     b"Features: " + b" ".join(b(f) for f in features)])
        self.assertEqual(lines[-2:], [b"Resulting override args: " + out[:-1], b""])
        body = lines[4:-2]
        total = (1 << 20) - 1
        self.assertEqual(len(body), 2 * total)
        names = body[0::2]
        reports = body[1::2]
        prefix = b"Override candidate: "
        self.assertTrue(all(n.startswith(prefix) for n in names))
        names = [n[len(prefix):] for n in names]
        # Spot checks at known positions (k is the candidate number, counted from 1).
        spots = {
            1: b"t.yaml",
            2: b"s.yaml",
            3: b"s-t.yaml",
            4: b"r.yaml",
            (1 << 18): b"b.yaml",
            (1 << 19) - 1: b"-".join(b(f) for f in features[1:]) + b".yaml",
            (1 << 19): b"a.yaml",
            (1 << 19) + 1: b"a-t.yaml",
            (1 << 19) + 2: b"a-s.yaml",
            0b10100000000000000101: b"a-c-r-t.yaml",
            total - 1: b"-".join(b(f) for f in features[:-1]) + b".yaml",
            total: b(everything),
        }
        for k, name in spots.items():
            with self.subTest(k=k):
                self.assertEqual(names[k - 1], name)
        # The full order and the report after each candidate; only the first mismatch is shown.
        found = {b"t.yaml", b"a-t.yaml", b(everything)}
        for k, (got, want, report) in enumerate(zip(names, candidates(features), reports), 1):
            if got != want:
                self.fail("candidate %d: %r, expected %r" % (k, got, want))
            expected = (b"File found: " if want in found else b"File not found: ") + want
            if report != expected:
                self.fail("report for candidate %d: %r, expected %r" % (k, report, expected))


if __name__ == "__main__":
    unittest.main()
