"""Helpers for the end-to-end tests of the download (-d): expected reports with download lines,
line patterns for platform-worded causes, a run helper with an explicit environment and umask,
shared test certificates (made only for the tests that ask), and access to the loopback servers
in tests/servers/.
"""

import atexit
import os
import posixpath
import shutil
import subprocess
import sys
import tempfile

# The loopback servers' package lives in tests/, beside this folder.
_TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if _TESTS_DIR not in sys.path:
    sys.path.insert(0, _TESTS_DIR)

from gvo_e2e import BIN, E2ECase, b, candidates, quote  # noqa: E402
from needs import missing, need_tool  # noqa: E402
from servers.certs import make_certs  # noqa: E402
from servers.http_server import TestServer, filler, unused_port  # noqa: E402
from servers.nghttpd import Nghttpd  # noqa: E402
from servers.proxy import ForwardProxy  # noqa: E402

__all__ = [
    "ABSENT", "BareCause", "DownloadCase", "FOUND", "ForwardProxy", "Line", "NOT_FOUND", "Nghttpd",
    "OK", "TestServer", "b", "filler", "get_line", "missing", "need_tool", "quote", "unused_port",
]

RUN_TIMEOUT = 150  # seconds; far above any run of these tests, only guards against a hang

# Outcomes of one candidate in an expected report.
FOUND = "found"          # present locally: no download
ABSENT = "absent"        # not found, and no download asked for
OK = "ok"                # downloaded
NOT_FOUND = "404"        # the server answered 404 Not Found


# ---------------------------------------------------------------------------------------------
# Line patterns for lines whose cause is worded by the platform

class Line:
    """An expected stderr line: an exact prefix, and texts it must contain after it."""

    def __init__(self, prefix, contains=(), nocase=()):
        self.prefix = b(prefix)
        self.contains = [b(c) for c in contains]
        self.nocase = [b(c).lower() for c in nocase]

    def matches(self, line):
        if not line.startswith(self.prefix) or len(line) == len(self.prefix):
            return False
        rest = line[len(self.prefix):]
        return (all(c in rest for c in self.contains)
                and all(c in rest.lower() for c in self.nocase))

    def describe(self):
        text = b"<line: " + self.prefix + b"..."
        if self.contains or self.nocase:
            text += b" containing " + b", ".join(self.contains + self.nocase)
        return text + b">"


class BareCause:
    """The bare cause of a failed body read: some text that is none of the other line kinds."""

    _OTHER = (b"Successfully downloaded ", b"failed to download ", b'Get "', b'parse "',
              b"Override candidate: ", b"File ", b"Trying to download ", b"Resulting override")

    def matches(self, line):
        return bool(line.strip()) and not line.startswith(self._OTHER)

    def describe(self):
        return b"<bare cause of a failed body read>"


def get_line(url, *, contains=(), nocase=()):
    """A client failure line for url (as the client serialises it) with a platform cause."""
    return Line(b"Get " + quote(url) + b": ", contains, nocase)


# ---------------------------------------------------------------------------------------------
# Expected reports

def local_path(base, chart, subchart, name):
    parts = [b(p) for p in (base, chart, subchart, name) if b(p)]
    return posixpath.normpath(b"/".join(parts))


def escape_name(name):
    """A chart, subchart or candidate name as the download URL carries it: "%", "#" and "?"
    percent-encoded, so that the server is asked for exactly that name."""
    return b(name).replace(b"%", b"%25").replace(b"#", b"%23").replace(b"?", b"%3F")


def download_url(url, chart, subchart, name):
    parts = [b(chart)] + ([b(subchart)] if b(subchart) else []) + [b(name)]
    return b"/".join([b(url)] + [escape_name(p) for p in parts])


def download_report(*, url, base, chart, features, outcomes, subchart=b"", shown_url=None):
    """Expected stderr lines (bytes or patterns) and stdout of a run.

    outcomes holds one entry per candidate, in candidate order: FOUND, ABSENT, OK, NOT_FOUND,
    the line printed after "Trying to download" (bytes or a pattern), or a function of the
    download URL (as shown) giving that line.  shown_url is the base URL as the tool prints it
    (password masked); it defaults to url.
    """
    shown = b(url) if shown_url is None else b(shown_url)
    lines = [b"Base URL: " + shown, b"Base path: " + b(base), b"Chart: " + b(chart)]
    if b(subchart):
        lines.append(b"Subchart: " + b(subchart))
    lines.append(b"Features: " + b" ".join(b(f) for f in features))
    names = list(candidates(features))
    if len(names) != len(outcomes):
        raise ValueError("%d candidates, %d outcomes" % (len(names), len(outcomes)))
    values = []
    for name, outcome in zip(names, outcomes):
        local = local_path(base, chart, subchart, name)
        lines.append(b"Override candidate: " + local)
        if outcome == FOUND:
            lines.append(b"File found: " + local)
            values.append(b"--values " + local)
            continue
        lines.append(b"File not found: " + local)
        if outcome == ABSENT:
            continue
        dl = download_url(shown, chart, subchart, name)
        lines.append(b"Trying to download " + dl)
        if outcome == OK:
            lines.append(b"Successfully downloaded " + name)
            values.append(b"--values " + local)
        elif outcome == NOT_FOUND:
            lines.append(b"failed to download " + dl + b": 404 Not Found")
        elif callable(outcome):
            lines.append(outcome(dl))
        else:
            lines.append(b(outcome) if isinstance(outcome, (bytes, str)) else outcome)
    result = b" ".join(values)
    lines.append(b"Resulting override args: " + result)
    return lines, result + b"\n"


# ---------------------------------------------------------------------------------------------
# Certificates, made once per test process with the openssl CLI; only the tests that need them
# ask for them, so the plain-HTTP tests run without openssl.

_CERTS = None


def _certs():
    global _CERTS
    if _CERTS is None:
        need_tool("openssl", "openssl")
        directory = tempfile.mkdtemp(prefix="gvo-dl-certs-")
        atexit.register(shutil.rmtree, directory, True)
        _CERTS = make_certs(directory)  # openssl is there: any failure is a real one
    return _CERTS


def _far_cert(name):
    c = _certs()
    cert = os.path.join(c.directory, name + ".pem")
    key = os.path.join(c.directory, name + ".key")
    if os.path.exists(cert):
        return cert, key
    ext = os.path.join(c.directory, name + ".ext")
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature, keyEncipherment\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectAltName = DNS:%s\n" % name)
    csr = os.path.join(c.directory, name + ".csr")
    steps = [
        ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
        ["req", "-new", "-key", key, "-subj", "/CN=" + name, "-out", csr],
        ["x509", "-req", "-in", csr, "-CA", c.ca_cert, "-CAkey", c.ca_key,
         "-set_serial", "0x" + os.urandom(8).hex(), "-days", "30", "-sha256",
         "-extfile", ext, "-out", cert],
    ]
    for args in steps:
        subprocess.run(["openssl"] + args, check=True, capture_output=True, timeout=60)
    return cert, key


# ---------------------------------------------------------------------------------------------
# The test case base

class DownloadCase(E2ECase):
    """A temp dir per test, a minimal environment, and report assertions with download lines."""

    trusts_test_ca = False

    def certs(self):
        """The shared test certificates; from now on the runs of this test trust the test CA."""
        c = _certs()
        self.trusts_test_ca = True
        return c

    def far_cert(self, name="far.invalid"):
        """(cert, key) signed by the test CA for a host name that resolves nowhere."""
        self.certs()
        return _far_cert(name)

    def env(self, **extra):
        """PATH, HOME, and SSL_CERT_FILE (the test CA) once the test asked for certificates, plus
        extra; a None value drops a name.

        Built from scratch, so no proxy setting of the outer environment reaches the binary.
        """
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.tmp}
        if self.trusts_test_ca:
            env["SSL_CERT_FILE"] = _certs().ca_cert
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def gvo(self, args, env=None, umask=None, preexec=None):
        """Runs the binary in the temp dir; returns (status, stdout, stderr).

        preexec runs in the child just before the binary starts (to set a limit, say).
        """
        if not os.path.exists(BIN):
            raise AssertionError("binary not found: %s (set GVO_BIN)" % BIN)
        proc = subprocess.run([BIN] + [b(a) for a in args], cwd=self.tmp,
                              env=self.env() if env is None else env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False,
                              umask=-1 if umask is None else umask, preexec_fn=preexec)
        return proc.returncode, proc.stdout, proc.stderr

    def assertLines(self, stderr, expected):
        """stderr is the expected lines; patterns stand for a line they match."""
        actual = stderr.split(b"\n")
        self.assertEqual(actual[-1], b"", "stderr must end with a line end:\n%r" % stderr)
        actual = actual[:-1]
        shown = []
        for i, want in enumerate(expected):
            if isinstance(want, bytes):
                shown.append(want)
            elif i < len(actual) and want.matches(actual[i]):
                shown.append(actual[i])
            else:
                shown.append(want.describe())
        self.assertEqual(b"\n".join(actual), b"\n".join(shown), "stderr lines")

    def assertReport(self, outcome, **report):
        lines, stdout = download_report(**report)
        rc, out, err = outcome
        self.assertLines(err, lines)
        self.assertEqual(out, stdout, "stdout")
        self.assertEqual(rc, 0, "exit status")

    def assertNoSecret(self, outcome, secret):
        _, out, err = outcome
        self.assertNotIn(b(secret), out, "secret on stdout")
        self.assertNotIn(b(secret), err, "secret on stderr")

    # Files ------------------------------------------------------------------------------------

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def tree(self, top):
        """Every entry below top, relative, with a trailing "/" for directories."""
        found = []
        for root, dirs, files in os.walk(top):
            rel = os.path.relpath(root, top)
            for d in dirs:
                found.append(os.path.normpath(os.path.join(rel, d)) + "/")
            for f in files:
                found.append(os.path.normpath(os.path.join(rel, f)))
        return sorted(found)

    def server(self, routes=None, **options):
        srv = TestServer(routes=routes or {}, **options).start()
        self.addCleanup(srv.stop)
        return srv
