"""Shared helpers for the end-to-end tests of get-values-overrides.

Every test runs the built binary as a separate process with an explicit argv list, an explicit
working directory and a small, explicit environment, and compares stdout, stderr and the exit
status byte for byte.  All texts are handled as bytes, because the tool itself treats its
arguments and paths as byte strings.
"""

import os
import subprocess
import tempfile
import unittest

# ctest names the binary; by hand, the default build of this checkout.
BIN = os.environ.get("GVO_BIN") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build",
    "get-values-overrides")

DEFAULT_URL = b"https://code.kelvara.org/kelvara/kelvara-helm/raw/branch/master/values_overrides"

# A URL whose downloads fail at once: port 9 (discard) on the loopback interface is closed, so
# the connection is refused without anything leaving the machine.
REFUSED_URL = b"http://127.0.0.1:9/x"

LONG_DESCRIPTION = (
    b"Get Helm values overrides for a set of features.\n"
    b"\n"
    b"If 3 features are passed, then the overrides will be looked\n"
    b"up in the following order:\n"
    b"\n"
    b"<overrides_path>/<chart>/<feature-3>.yaml\n"
    b"<overrides_path>/<chart>/<feature-2>.yaml\n"
    b"<overrides_path>/<chart>/<feature-2>-<feature-3>.yaml\n"
    b"<overrides_path>/<chart>/<feature-1>.yaml\n"
    b"<overrides_path>/<chart>/<feature-1>-<feature-3>.yaml\n"
    b"<overrides_path>/<chart>/<feature-1>-<feature-2>.yaml\n"
    b"<overrides_path>/<chart>/<feature-1>-<feature-2>-<feature-3>.yaml\n"
    b"\n"
    b"If you think of the features as bits of a binary number where <feature3> is\n"
    b"the least significant bit, then the order corresponds to all numbers from 001\n"
    b"to 111 in binary representation."
)

NO_FEATURES = b"No features provided\n"


def b(text):
    """Bytes of a str (file-system encoding, surrogateescape) or the bytes themselves."""
    return os.fsencode(text) if isinstance(text, str) else bytes(text)


# ---------------------------------------------------------------------------------------------
# Quoting as the tool's messages and help defaults do it

_NAMED_ESCAPES = {7: b"\\a", 8: b"\\b", 9: b"\\t", 10: b"\\n", 11: b"\\v", 12: b"\\f", 13: b"\\r"}


def _escape_char(ch, quote):
    cp = ord(ch)
    if ch == quote or ch == "\\":
        return b"\\" + ch.encode()
    if cp in _NAMED_ESCAPES:
        return _NAMED_ESCAPES[cp]
    if cp < 0x20 or cp == 0x7F:
        return b"\\x%02x" % cp
    if ch == " " or ch.isprintable():
        return ch.encode("utf-8")
    if cp < 0x10000:
        return b"\\u%04x" % cp
    return b"\\U%08x" % cp


def _utf8_chars(data):
    """Yields (str, None) for each valid UTF-8 character and (None, byte) for each invalid byte."""
    i = 0
    while i < len(data):
        lead = data[i]
        length = 1 if lead < 0x80 else 2 if lead >> 5 == 0b110 else 3 if lead >> 4 == 0b1110 \
            else 4 if lead >> 3 == 0b11110 else 0
        if length:
            try:
                yield data[i:i + length].decode("utf-8"), None
                i += length
                continue
            except UnicodeDecodeError:
                pass
        yield None, lead
        i += 1


def quote(text):
    """A text in double quotes with the escapes of the tool's messages."""
    out = [b'"']
    for ch, bad in _utf8_chars(b(text)):
        out.append(b"\\x%02x" % bad if ch is None else _escape_char(ch, '"'))
    out.append(b'"')
    return b"".join(out)


def quote_letter(byte):
    """A short-option byte as shown in messages: its code point between single quotes."""
    return b"'" + _escape_char(chr(byte), "'") + b"'"


# ---------------------------------------------------------------------------------------------
# Help, usage and the error path

def usage_text(path_default, quoted_default=None):
    """The usage text; path_default is the working directory the binary saw (None: no default).

    quoted_default, when given, is the exact text expected between "(default " and ")".
    """
    path_line = b"  -p, --path string       Path to the overrides"
    if quoted_default is None and path_default:
        quoted_default = quote(path_default)
    if quoted_default is not None:
        path_line += b" (default " + quoted_default + b")"
    lines = [
        b"Usage:",
        b"  get-values-overrides <feature1> <feature2> ... [flags]",
        b"",
        b"Flags:",
        b"  -c, --chart string      Chart to get the overrides for",
        b"  -d, --download          Download the overrides from the internet if not found in the"
        b" path (default: false)",
        b"  -h, --help              help for get-values-overrides",
        path_line,
        b"  -s, --subchart string   Subchart to get the overrides for",
        b"  -u, --url string        Base url to download overrides (default "
        + quote(DEFAULT_URL) + b")",
    ]
    return b"".join(line + b"\n" for line in lines)


def help_text(path_default, quoted_default=None):
    return LONG_DESCRIPTION + b"\n\n" + usage_text(path_default, quoted_default)


def error_stderr(message, path_default):
    """Standard error of the error path for the message."""
    message = b(message)
    return b"Error: " + message + b"\n" + usage_text(path_default) + b"\n" + message + b"\n"


# ---------------------------------------------------------------------------------------------
# Run reports

def candidates(features):
    """Reference order of the candidate names: counting from 1 to 2^n - 1, last feature = bit 0."""
    features = [b(f) for f in features]
    n = len(features)
    if n >= 32:
        return
    for k in range(1, 1 << n):
        parts = [features[pos] for pos in range(n) if k >> (n - 1 - pos) & 1]
        yield b"-".join(parts) + b".yaml"


def run_report(*, base, chart, features, checks, url=DEFAULT_URL, subchart=b""):
    """Expected (stderr, stdout) of a run without downloads.

    checks is the list of (local path, found) pairs in candidate order.
    """
    lines = [b"Base URL: " + b(url), b"Base path: " + b(base), b"Chart: " + b(chart)]
    if subchart:
        lines.append(b"Subchart: " + b(subchart))
    lines.append(b"Features: " + b" ".join(b(f) for f in features))
    values = []
    for path, found in checks:
        path = b(path)
        lines.append(b"Override candidate: " + path)
        lines.append((b"File found: " if found else b"File not found: ") + path)
        if found:
            values.append(b"--values " + path)
    result = b" ".join(values)
    lines.append(b"Resulting override args: " + result)
    return b"".join(line + b"\n" for line in lines), result + b"\n"


# ---------------------------------------------------------------------------------------------
# Processes

def make_env(pwd=None, **extra):
    """A minimal environment: PATH, PWD when given, and any extra variables."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if pwd is not None:
        env["PWD"] = pwd
    env.update(extra)
    return env


def run(args, cwd, env=None, user=None, remove_cwd=False, merge=False, binary=BIN):
    """Runs the binary; returns (status, stdout, stderr), the latter two as bytes.

    Without env the process gets PATH and PWD set to cwd.  user (a uid) runs it as that user,
    which needs root.  remove_cwd removes the (empty) directory cwd in the child just before the
    binary starts, so that the binary cannot determine its working directory.  merge sends
    stderr into the stdout pipe, so that the bytes show the order of the writes.  binary is the
    program to run, a copy of the built one for instance.
    """
    preexec = (lambda: os.rmdir(os.getcwd())) if remove_cwd else None
    if env is None:
        env = make_env(pwd=cwd)
    if not os.path.exists(binary):
        raise AssertionError("binary not found: %s (set GVO_BIN)" % binary)
    proc = subprocess.run([binary] + [b(a) for a in args], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                          check=False, user=user, preexec_fn=preexec)
    return proc.returncode, proc.stdout, proc.stderr or b""


class E2ECase(unittest.TestCase):
    """Base class: a fresh temporary directory (with symlinks resolved) per test."""

    maxDiff = 20000

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="gvo-e2e-")
        self.addCleanup(self._tmp.cleanup)
        self.tmp = os.path.realpath(self._tmp.name)

    # Fixture helpers -------------------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def touch(self, *parts, content=b"x: 1\n"):
        target = self.path(*parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content)
        return target

    def mkdir(self, *parts):
        target = self.path(*parts)
        os.makedirs(target, exist_ok=True)
        return target

    # Assertions ------------------------------------------------------------------------------

    def assertOutcome(self, outcome, status, stdout, stderr):
        rc, out, err = outcome
        self.assertEqual(err, stderr, "stderr")
        self.assertEqual(out, stdout, "stdout")
        self.assertEqual(rc, status, "exit status")

    def assertHelp(self, outcome, path_default):
        self.assertOutcome(outcome, 0, help_text(path_default), b"")

    def assertError(self, outcome, message, path_default):
        self.assertOutcome(outcome, 1, b"", error_stderr(message, path_default))

    def assertRun(self, outcome, **report):
        err, out = run_report(**report)
        self.assertOutcome(outcome, 0, out, err)
