"""End-to-end tests of the command line: help, parse rules, parse errors, exit statuses and the
default of --path taken from the working directory."""

import os
import posixpath
import subprocess
import unittest

from gvo_e2e import (BIN, DEFAULT_URL, NO_FEATURES, REFUSED_URL, E2ECase, b, candidates,
                     error_stderr, help_text, make_env, quote, run, run_report)

TRUE_SPELLINGS = ["1", "t", "T", "TRUE", "true", "True"]
FALSE_SPELLINGS = ["0", "f", "F", "FALSE", "false", "False"]
REQUIRED = 'required flag(s) "chart" not set'


def local(*parts):
    """Lexically cleaned local path of plain parts (no '..' involved in these tests)."""
    return b(posixpath.normpath("/".join(p for p in (os.fsdecode(b(x)) for x in parts) if p)))


def bad_bool(value, flag="-d, --download"):
    value = b(value)
    return (b"invalid argument " + quote(value) + b" for " + quote(flag)
            + b" flag: invalid boolean value: parsing " + quote(value) + b": invalid syntax")


class HelpTest(E2ECase):

    def test_help_requests(self):
        cases = [
            ["-h"],
            ["--help"],
            ["--help=true"],
            ["-h=true"],
            ["-h=1"],
            ["--help=T"],
            ["-h", "-c", "x", "a", "b"],
            ["a", "b", "--help"],
            ["help", "-h"],
            ["-c", "x", "-h", "--", "--foo", "-x"],
            ["-hd"],
            ["-dh"],
            ["--help=false", "-h"],
            ["-h", "-u", "--foo"],          # --foo is the value of -u, not an option
            ["-h", "--chart", "--bogus"],   # likewise for --chart
            ["-h", "-test.v"],
            ["-h", "-d", "-u", REFUSED_URL, "-c", "c", "a"],  # help wins, nothing is looked up
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertHelp(run(args, cwd=self.tmp), self.tmp)

    def test_help_shows_defaults_not_given_values(self):
        other = self.mkdir("other")
        outcome = run(["-p", other, "-u", "http://example.invalid/x", "-s", "s", "-h"],
                      cwd=self.tmp)
        self.assertHelp(outcome, self.tmp)

    def test_help_false_goes_on_to_the_run(self):
        cases = [
            ["--help=false", "-c", "x"],
            ["-h", "--help=0", "-c", "x"],
            ["-h=f", "-c", "x"],
            ["-c", "x", "-h", "-h=False"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertOutcome(run(args, cwd=self.tmp), 0, b"", NO_FEATURES)

    def test_help_quotes_the_default_path(self):
        # Directory name -> how it must appear inside the quoted default.
        cases = [
            (b"plain", b"plain"),
            (b"sp ace", b"sp ace"),
            (b'dq"uote', b'dq\\"uote'),
            (b"back\\slash", b"back\\\\slash"),
            (b"single'quote", b"single'quote"),
            (b"tab\there", b"tab\\there"),
            (b"nl\nhere", b"nl\\nhere"),
            (b"cr\rbell\x07bs\x08vt\x0bff\x0c", b"cr\\rbell\\abs\\bvt\\vff\\f"),
            (b"ctl\x01\x1b", b"ctl\\x01\\x1b"),
            (b"del\x7f", b"del\\x7f"),
            (b"caf\xc3\xa9", b"caf\xc3\xa9"),                 # non-ASCII letter unchanged
            (b"bad\xff\xfe", b"bad\\xff\\xfe"),              # not UTF-8
            (b"trunc\xe2\x82", b"trunc\\xe2\\x82"),          # cut-off sequence
            (b"zw\xe2\x80\x8bsp", b"zw\\u200bsp"),           # U+200B, not printable
            (b"tag\xf3\xa0\x80\x81", b"tag\\U000e0001"),    # U+E0001, not printable
            (b"smile\xf0\x9f\x98\x80", b"smile\xf0\x9f\x98\x80"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                cwd = os.path.join(b(self.tmp), name)
                os.mkdir(cwd)
                outcome = run(["-h"], cwd=cwd, env=make_env(pwd=cwd))
                self.assertOutcome(outcome, 0, help_text(None, b'"' + b(self.tmp) + b"/" + shown
                                                         + b'"'), b"")


class PwdRuleTest(E2ECase):
    """The default of --path: PWD when it names the working directory, else the real path."""

    def setUp(self):
        super().setUp()
        self.work = self.mkdir("work")
        self.mkdir("other")
        os.symlink(self.work, self.path("link"))
        os.symlink(self.path("other"), self.path("otherlink"))
        os.symlink(self.path("nowhere"), self.path("dangling"))
        self.touch("work", "c", "a.yaml")

    def cases(self):
        work, tmp = self.work, self.tmp
        # (description, cwd given to the process, PWD or None for unset, expected default)
        return [
            ("PWD is the real path", work, work, work),
            ("PWD is a symlink to cwd", work, tmp + "/link", tmp + "/link"),
            ("PWD with a trailing slash", work, work + "/", work + "/"),
            ("PWD with a dot component", work, work + "/.", work + "/."),
            ("PWD with a dot-dot detour", work, tmp + "/other/../work", tmp + "/other/../work"),
            ("PWD with doubled slashes", work, tmp + "//work", tmp + "//work"),
            ("PWD relative dot", work, ".", work),
            ("PWD relative path", work, "../work", work),
            ("PWD names another directory", work, tmp + "/other", work),
            ("PWD is a symlink elsewhere", work, tmp + "/otherlink", work),
            ("PWD is a dangling symlink", work, tmp + "/dangling", work),
            ("PWD names the parent", work, tmp, work),
            ("PWD does not exist", work, tmp + "/missing", work),
            ("PWD is a file", work, tmp + "/work/c/a.yaml", work),
            ("PWD is empty", work, "", work),
            ("PWD is unset", work, None, work),
            ("cwd entered through a symlink, PWD unset", tmp + "/link", None, work),
            ("cwd entered through a symlink, PWD is the symlink", tmp + "/link", tmp + "/link",
             tmp + "/link"),
            ("cwd entered through a symlink, PWD is the real path", tmp + "/link", work, work),
        ]

    def test_help_default(self):
        for desc, cwd, pwd, shown in self.cases():
            with self.subTest(desc):
                self.assertHelp(run(["-h"], cwd=cwd, env=make_env(pwd=pwd)), shown)

    def test_error_usage_default(self):
        for desc, cwd, pwd, shown in self.cases():
            with self.subTest(desc):
                self.assertError(run(["--nope"], cwd=cwd, env=make_env(pwd=pwd)),
                                 "unknown flag: --nope", shown)

    def test_run_base_path(self):
        for desc, cwd, pwd, shown in self.cases():
            with self.subTest(desc):
                found = local(shown, "c", "a.yaml")
                self.assertRun(run(["-c", "c", "a"], cwd=cwd, env=make_env(pwd=pwd)),
                               base=shown, chart="c", features=["a"], checks=[(found, True)])

    def test_working_directory_unknown(self):
        # The working directory is gone: no default for --path at all, and an empty base path
        # in the run.
        gone = self.path("gone")
        for desc, pwd in [("PWD names the removed directory", gone), ("PWD unset", None)]:
            with self.subTest(desc):
                env = make_env(pwd=pwd)
                cwd = self.mkdir("gone")
                self.assertHelp(run(["-h"], cwd=cwd, env=env, remove_cwd=True), None)
                cwd = self.mkdir("gone")
                self.assertError(run(["-x"], cwd=cwd, env=env, remove_cwd=True),
                                 "unknown shorthand flag: 'x' in -x", None)
                cwd = self.mkdir("gone")
                self.assertRun(run(["-c", "c", "a"], cwd=cwd, env=env, remove_cwd=True),
                               base="", chart="c", features=["a"],
                               checks=[("c/a.yaml", False)])

    def test_explicit_path_overrides_the_default(self):
        outcome = run(["-c", "c", "-p", self.work, "a"], cwd=self.path("other"),
                      env=make_env(pwd=self.path("other")))
        self.assertRun(outcome, base=self.work, chart="c", features=["a"],
                       checks=[(self.work + "/c/a.yaml", True)])


class ErrorTest(E2ECase):

    def assertErrors(self, cases):
        for args, message in cases:
            with self.subTest(args=args):
                self.assertError(run(args, cwd=self.tmp), b(message), self.tmp)

    def test_unknown_long_option(self):
        self.assertErrors([
            (["--foo"], "unknown flag: --foo"),
            (["--foo=bar"], "unknown flag: --foo"),
            (["--foo=bar=baz", "-c", "x", "a"], "unknown flag: --foo"),
            (["-c", "x", "a", "--foo"], "unknown flag: --foo"),
            (["--version"], "unknown flag: --version"),
            (["--Chart=x", "a"], "unknown flag: --Chart"),
            (["--CHART", "x", "a"], "unknown flag: --CHART"),
            (["--test.v"], "unknown flag: --test.v"),
            (["--down"], "unknown flag: --down"),          # no prefix matching
            (["--c", "x"], "unknown flag: --c"),            # short name is not a long one
            (["--a\"b\\c"], "unknown flag: --a\"b\\c"),    # %s: unchanged
            ([b"--\xff"], b"unknown flag: --\xff"),
        ])

    def test_unknown_short_letter(self):
        self.assertErrors([
            (["-x"], "unknown shorthand flag: 'x' in -x"),
            (["-dx"], "unknown shorthand flag: 'x' in -x"),
            (["-dxy"], "unknown shorthand flag: 'x' in -xy"),
            (["-ddx=1"], "unknown shorthand flag: 'x' in -x=1"),
            (["-v"], "unknown shorthand flag: 'v' in -v"),
            (["-C", "x"], "unknown shorthand flag: 'C' in -C"),
            (["-c", "x", "-D", "a"], "unknown shorthand flag: 'D' in -D"),
            (["-test"], "unknown shorthand flag: 't' in -test"),
            (["-tes"], "unknown shorthand flag: 't' in -tes"),
            (["-d="], "unknown shorthand flag: '=' in -="),
            (["-h="], "unknown shorthand flag: '=' in -="),
            (["-c", "x", "-d=", "a"], "unknown shorthand flag: '=' in -="),
            (["-hd="], "unknown shorthand flag: '=' in -="),
        ])

    def test_short_letter_quoting(self):
        # The letter is the code point of the option byte, quoted with single quotes.
        self.assertErrors([
            ([b"-'"], b"unknown shorthand flag: '\\'' in -'"),
            ([b'-"'], b"unknown shorthand flag: '\"' in -\""),
            ([b"-\\"], b"unknown shorthand flag: '\\\\' in -\\"),
            ([b"-\t"], b"unknown shorthand flag: '\\t' in -\t"),
            ([b"-\x01x"], b"unknown shorthand flag: '\\x01' in -\x01x"),
            ([b"-\x7f"], b"unknown shorthand flag: '\\x7f' in -\x7f"),
            ([b"- "], b"unknown shorthand flag: ' ' in - "),
            ([b"-\xc3\xa9"], b"unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"),
            ([b"-d\xe2\x82\xac"], b"unknown shorthand flag: '\xc3\xa2' in -\xe2\x82\xac"),
            ([b"-\xff"], b"unknown shorthand flag: '\xc3\xbf' in -\xff"),
            ([b"-\xad"], b"unknown shorthand flag: '\\u00ad' in -\xad"),
        ])

    def test_missing_value(self):
        self.assertErrors([
            (["--url"], "flag needs an argument: --url"),
            (["-c", "x", "--chart"], "flag needs an argument: --chart"),
            (["-c", "x", "a", "--path"], "flag needs an argument: --path"),
            (["-c", "x", "--subchart"], "flag needs an argument: --subchart"),
            (["-u"], "flag needs an argument: 'u' in -u"),
            (["-du"], "flag needs an argument: 'u' in -u"),
            (["-c", "x", "a", "-p"], "flag needs an argument: 'p' in -p"),
            (["-dhs"], "flag needs an argument: 's' in -s"),
            (["--help", "-c"], "flag needs an argument: 'c' in -c"),
        ])

    def test_bad_boolean(self):
        values = ["maybe", "yes", "on", "2", "tRUE", "fALSE", " true", "true ", "a\"b", "\t",
                  "caf\u00e9", b"\xff"]
        cases = []
        for value in values:
            cases.append(([b"--download=" + b(value)], bad_bool(value)))
            cases.append(([b"-d=" + b(value)], bad_bool(value)))
            cases.append(([b"--help=" + b(value)], bad_bool(value, "-h, --help")))
            cases.append(([b"-h=" + b(value)], bad_bool(value, "-h, --help")))
        cases += [
            (["--download="], bad_bool("")),
            (["--help="], bad_bool("", "-h, --help")),
            (["--download=maybe=1"], bad_bool("maybe=1")),
            (["-dd=maybe"], bad_bool("maybe")),
            (["-c", "x", "a", "-d=maybe"], bad_bool("maybe")),
        ]
        # The whole line, with this project's wording, for one case.
        cases.append((["--download=maybe"], 'invalid argument "maybe" for "-d, --download" flag: '
                                            'invalid boolean value: parsing "maybe": '
                                            'invalid syntax'))
        self.assertErrors(cases)

    def test_bad_flag_syntax(self):
        self.assertErrors([
            (["---x"], "bad flag syntax: ---x"),
            (["--=x"], "bad flag syntax: --=x"),
            (["--="], "bad flag syntax: --="),
            (["---"], "bad flag syntax: ---"),
            (["-c", "x", "a", "---chart=y"], "bad flag syntax: ---chart=y"),
        ])

    def test_missing_chart(self):
        self.assertErrors([
            ([], REQUIRED),
            (["a", "b"], REQUIRED),
            (["help"], REQUIRED),
            (["-d", "-p", self.tmp, "-s", "s", "-u", "http://e.invalid", "a"], REQUIRED),
            (["--", "-c", "x"], REQUIRED),
            (["-h=false"], REQUIRED),
            (["-h", "--help=false", "a"], REQUIRED),
            (["-test.v"], REQUIRED),
            (["-uc"], REQUIRED),    # "c" is the value of -u
            (["-u", "-c"], REQUIRED),
        ])

    def test_parse_error_wins_over_help(self):
        self.assertErrors([
            (["--help", "--foo"], "unknown flag: --foo"),
            (["--foo", "--help"], "unknown flag: --foo"),
            (["-h", "-x"], "unknown shorthand flag: 'x' in -x"),
            (["-hx"], "unknown shorthand flag: 'x' in -x"),
            (["-x", "-h"], "unknown shorthand flag: 'x' in -x"),
            (["-h", "--url"], "flag needs an argument: --url"),
            (["-h", "--download=maybe"], bad_bool("maybe")),
            (["-c", "x", "-h", "---"], "bad flag syntax: ---"),
        ])

    def test_first_error_is_reported(self):
        self.assertErrors([
            (["--foo", "--bar"], "unknown flag: --foo"),
            (["-x", "--foo"], "unknown shorthand flag: 'x' in -x"),
            (["--download=maybe", "-x"], bad_bool("maybe")),
            (["--foo"], "unknown flag: --foo"),   # without chart: parse error, not required
        ])

    def test_error_creates_nothing(self):
        run(["-d", "-u", REFUSED_URL, "-c", "c", "a", "--foo"], cwd=self.tmp)
        self.assertEqual(os.listdir(self.tmp), [])


class ParseRuleTest(E2ECase):
    """Runs in an empty directory without downloads: every candidate is reported absent."""

    def expect(self, args, chart, features, base=None, url=DEFAULT_URL, subchart=b""):
        base = self.tmp if base is None else base
        checks = [(local(base, chart, subchart, name), False) for name in candidates(features)]
        self.assertRun(run(args, cwd=self.tmp), base=base, chart=chart, features=features,
                       checks=checks, url=url, subchart=subchart)

    def test_parse_rules(self):
        tmp = self.tmp
        cases = [
            # (args, chart, features, extra expectations)
            (["-c", "x", "a"], "x", ["a"], {}),
            (["a", "-c", "x", "b", "-p", tmp, "c"], "x", ["a", "b", "c"], {}),
            (["-c", "x", "--", "-d", "--help", "-c", "--foo"], "x",
             ["-d", "--help", "-c", "--foo"], {}),
            (["-c", "x", "--", "a", "--"], "x", ["a", "--"], {}),
            (["--chart=a=b", "f"], "a=b", ["f"], {}),
            (["--chart", "x", "f"], "x", ["f"], {}),
            (["--chart", "-d", "f"], "-d", ["f"], {}),
            (["--chart", "--help", "f"], "--help", ["f"], {}),
            (["--chart", "--", "f"], "--", ["f"], {}),
            (["-c", "-d", "f"], "-d", ["f"], {}),
            (["-c", "--foo", "f"], "--foo", ["f"], {}),
            (["-cd", "x"], "d", ["x"], {}),
            (["-cmychart", "f"], "mychart", ["f"], {}),
            (["-c=mychart", "f"], "mychart", ["f"], {}),
            (["-c=a=b", "f"], "a=b", ["f"], {}),
            (["-c=", "f"], "=", ["f"], {}),
            (["-c==", "f"], "=", ["f"], {}),
            (["-ch", "f"], "h", ["f"], {}),
            (["--chart=", "f"], "", ["f"], {}),
            (["-c", "", "f"], "", ["f"], {}),
            (["-c", "a", "f", "--chart=b"], "b", ["f"], {}),
            (["-c", "x", "-test.v", "a", "-test."], "x", ["a"], {}),
            (["-test.timeout=1s", "-c", "x", "a"], "x", ["a"], {}),
            (["-ctest.v", "a"], "test.v", ["a"], {}),
            (["-c", "x", "", "a"], "x", ["", "a"], {}),
            (["-c", "x", "-"], "x", ["-"], {}),
            (["-c", "x", "help"], "x", ["help"], {}),
            (["-c", "x", "a", "b", "a"], "x", ["a", "b", "a"], {}),
            (["-c", "x", "-d=false", "a"], "x", ["a"], {}),
            (["-c", "x", "--download=false", "a"], "x", ["a"], {}),
            (["-d", "-c", "x", "--download=false", "a"], "x", ["a"], {}),
            (["-dd=0", "-c", "x", "a"], "x", ["a"], {}),
            (["-h=false", "-c", "x", "a"], "x", ["a"], {}),
            (["-c", "x", "-s", "sub", "a"], "x", ["a"], {"subchart": b"sub"}),
            (["-c", "x", "-ssub", "a"], "x", ["a"], {"subchart": b"sub"}),
            (["-sc", "x", "-c", "y", "a"], "y", ["x", "a"], {"subchart": b"c"}),
            (["-c", "x", "--subchart=", "a"], "x", ["a"], {}),
            (["-s", "", "-c", "x", "a"], "x", ["a"], {}),
            (["-s", "sub", "-c", "x", "-s", "", "a"], "x", ["a"], {}),
            (["-u", "http://e.invalid/x", "-c", "x", "a"], "x", ["a"],
             {"url": b"http://e.invalid/x"}),
            (["--url=", "-c", "x", "a"], "x", ["a"], {"url": b""}),
            (["-u=", "-c", "x", "a"], "x", ["a"], {"url": b"="}),
            (["-u", "a", "-u", "b", "-c", "x", "f"], "x", ["f"], {"url": b"b"}),
            (["-p", "/nonexistent-gvo-e2e", "-p", tmp, "-c", "x", "a"], "x", ["a"], {}),
            (["-p" + tmp, "-c", "x", "a"], "x", ["a"], {}),
            (["--path=" + tmp, "-c", "x", "a"], "x", ["a"], {}),
        ]
        for args, chart, features, extra in cases:
            with self.subTest(args=args):
                self.expect(args, chart, features, **extra)

    def test_no_features(self):
        cases = [
            ["-c", "x"],
            ["-c", "a", "-c", ""],
            ["--chart="],
            ["-c", "x", "-test.v"],
            ["-c", "x", "--"],
            ["-d", "-u", REFUSED_URL, "-c", "x"],
            ["-p", "/nonexistent-gvo-e2e", "-c", "x", "-s", "s"],
            ["-c", "x", "-h=0"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertOutcome(run(args, cwd=self.tmp), 0, b"", NO_FEATURES)


class StreamOrderTest(E2ECase):
    """stdout and stderr into one pipe: the result line comes after every diagnostic line."""

    def test_merged_streams(self):
        self.touch("c", "b.yaml")
        err, out = run_report(base=self.tmp, chart="c", features=["a", "b"], checks=[
            (self.tmp + "/c/b.yaml", True), (self.tmp + "/c/a.yaml", False),
            (self.tmp + "/c/a-b.yaml", False)])
        cases = [
            (["-c", "c", "a", "b"], 0, err + out),
            (["-c", "c"], 0, NO_FEATURES),
            (["-h"], 0, help_text(self.tmp)),
            (["--foo"], 1, error_stderr("unknown flag: --foo", self.tmp)),
        ]
        for args, status, merged in cases:
            with self.subTest(args=args):
                self.assertOutcome(run(args, cwd=self.tmp, merge=True), status, merged, b"")


NO_SPACE = b"write standard output: no space left on device\n"
CLOSED = b"write standard output: bad file descriptor\n"


class StandardStreamsTest(E2ECase):
    """What standard output must carry (the result line, the help, completions) has to get
    there: a full device or a closed descriptor makes the run fail with one line that says so.
    Closed standard descriptors are taken by /dev/null first, so nothing else lands on them."""

    def gvo(self, args, stdout=subprocess.PIPE, close=()):
        """Runs the binary with the given standard output and the descriptors close closed."""
        def close_them():
            for fd in close:
                os.close(fd)
        proc = subprocess.run([BIN] + [b(a) for a in args], cwd=self.tmp,
                              env=make_env(pwd=self.tmp), stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, preexec_fn=close_them,
                              timeout=60, check=False)
        return proc.returncode, proc.stdout or b"", proc.stderr

    def full(self, args):
        with open("/dev/full", "wb") as device:
            return self.gvo(args, stdout=device)

    def test_output_that_does_not_get_through(self):
        self.touch("c", "b.yaml")
        report, _ = run_report(base=self.tmp, chart="c", features=["a", "b"], checks=[
            (self.tmp + "/c/b.yaml", True), (self.tmp + "/c/a.yaml", False),
            (self.tmp + "/c/a-b.yaml", False)])
        _, _, directive = run(["__complete", "-c", ""], cwd=self.tmp)
        self.assertTrue(directive.startswith(b"Completion ended with directive: "), directive)
        cases = [
            ("result line", ["-c", "c", "a", "b"], report),
            ("help", ["--help"], b""),
            ("completion", ["__complete", "-c", ""], directive),
        ]
        for desc, args, stderr in cases:
            with self.subTest(desc, stdout="/dev/full"):
                self.assertOutcome(self.full(args), 1, b"", stderr + NO_SPACE)
            with self.subTest(desc, stdout="closed"):
                self.assertOutcome(self.gvo(args, close=[1]), 1, b"", stderr + CLOSED)

    def test_nothing_to_write_is_no_failure(self):
        """Runs that write nothing to standard output keep their status."""
        cases = [(["-c", "c"], 0, NO_FEATURES),
                 (["--foo"], 1, error_stderr("unknown flag: --foo", self.tmp))]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                self.assertOutcome(self.full(args), status, b"", stderr)
                self.assertOutcome(self.gvo(args, close=[1]), status, b"", stderr)

    def test_closed_input_and_error_streams(self):
        self.touch("c", "a.yaml")
        report, result = run_report(base=self.tmp, chart="c", features=["a"],
                                    checks=[(self.tmp + "/c/a.yaml", True)])
        self.assertOutcome(self.gvo(["-c", "c", "a"], close=[0]), 0, result, report)
        self.assertOutcome(self.gvo(["-c", "c", "a"], close=[0, 2]), 0, result, b"")


class DownloadSwitchTest(E2ECase):
    """Whether --download ended up on, seen from a run with one absent candidate.

    The URL is refused at once, so a download attempt adds its own lines (whatever they say)
    between "File not found" and the result; without the option the report is exact.
    """

    def check(self, args, on, features=("a",), chart="c"):
        features = list(features)
        err, out = run_report(base=self.tmp, chart=chart, features=features, url=REFUSED_URL,
                              checks=[(local(self.tmp, chart, n), False)
                                      for n in candidates(features)])
        rc, got_out, got_err = run(["-u", REFUSED_URL] + args, cwd=self.tmp)
        self.assertEqual(rc, 0, got_err)
        self.assertEqual(got_out, out)
        if not on:
            self.assertEqual(got_err, err)
            return
        tail = b"Resulting override args: \n"
        head = err[:-len(tail)]
        self.assertTrue(got_err.startswith(head), got_err)
        self.assertTrue(got_err.endswith(tail), got_err)
        self.assertGreater(len(got_err), len(err), "no download was attempted:\n%r" % got_err)

    def test_switch(self):
        cases = [
            (["-c", "c", "a"], False, ["a"]),
            (["-d", "-c", "c", "a"], True, ["a"]),
            (["--download", "-c", "c", "a"], True, ["a"]),
            (["-dc", "c", "a"], True, ["a"]),
            (["-c", "c", "--download", "false"], True, ["false"]),
            (["-c", "c", "-d", "true"], True, ["true"]),
            (["-c", "c", "-dtest.v", "a"], True, ["a"]),
            (["-c", "c", "-d", "--download=false", "a"], False, ["a"]),
            (["-c", "c", "--download=false", "-d", "a"], True, ["a"]),
            (["-c", "c", "--download=false", "--download", "a"], True, ["a"]),
            (["-c", "c", "-dd=0", "a"], False, ["a"]),
            (["-c", "c", "-d=0", "-dd", "a"], True, ["a"]),
            (["-c", "c", "--", "-d"], False, ["-d"]),
        ]
        for args, on, features in cases:
            with self.subTest(args=args):
                self.check(args, on, features)

    def test_boolean_spellings(self):
        for value in TRUE_SPELLINGS:
            for form in ["--download=", "-d="]:
                with self.subTest(option=form + value):
                    self.check(["-c", "c", form + value, "a"], True)
        for value in FALSE_SPELLINGS:
            for form in ["--download=", "-d="]:
                with self.subTest(option=form + value):
                    self.check(["-c", "c", "-d", form + value, "a"], False)

    def test_help_spellings(self):
        for value in TRUE_SPELLINGS:
            for form in ["--help=", "-h="]:
                with self.subTest(option=form + value):
                    self.assertHelp(run(["-c", "c", form + value, "a"], cwd=self.tmp), self.tmp)
        for value in FALSE_SPELLINGS:
            for form in ["--help=", "-h="]:
                with self.subTest(option=form + value):
                    self.assertOutcome(run(["-h", "-c", "c", form + value], cwd=self.tmp),
                                       0, b"", NO_FEATURES)


if __name__ == "__main__":
    unittest.main()
