"""Throw-away TLS material for the loopback test servers, made with the openssl CLI.

    from servers.certs import make_certs
    certs = make_certs(tmpdir)      # writes into tmpdir, returns a Certs
    certs.ca_cert                   # PEM of the test CA: point SSL_CERT_FILE at it
    certs.ca_dir                    # a hashed directory holding only that CA (SSL_CERT_DIR)
    certs.server_cert, certs.server_key        # signed by the CA, valid for
                                               # localhost, 127.0.0.1 and ::1
    certs.untrusted_cert, certs.untrusted_key  # self-signed, same names, trusted by no one
    certs.wrong_host_cert, certs.wrong_host_key  # signed by the CA, for wrong-host.invalid only
    certs.expired_cert, certs.expired_key      # signed by the CA, right names, already expired

All keys are RSA 2048 so that a server limited to TLS 1.2 can also offer the
plain-RSA key-exchange suites. Calling make_certs twice on the same directory
reuses what is there, so a test class can share one set cheaply.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from dataclasses import dataclass

SERVER_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1"

_SERVER_EXT = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {names}
"""


@dataclass(frozen=True)
class Certs:
    directory: str
    ca_cert: str
    ca_key: str
    ca_dir: str
    server_cert: str
    server_key: str
    untrusted_cert: str
    untrusted_key: str
    wrong_host_cert: str
    wrong_host_key: str
    expired_cert: str
    expired_key: str

    @property
    def server(self) -> tuple[str, str]:
        """(cert, key) of the trusted server certificate, as TestServer(tls=...) takes it."""
        return (self.server_cert, self.server_key)

    @property
    def untrusted(self) -> tuple[str, str]:
        return (self.untrusted_cert, self.untrusted_key)

    @property
    def wrong_host(self) -> tuple[str, str]:
        return (self.wrong_host_cert, self.wrong_host_key)

    @property
    def expired(self) -> tuple[str, str]:
        return (self.expired_cert, self.expired_key)


def _openssl(*args: str, cwd: str) -> None:
    proc = subprocess.run(
        ["openssl", *args], cwd=cwd, capture_output=True, text=True, timeout=60
    )
    if proc.returncode != 0:
        raise RuntimeError(
            "openssl %s failed (%d): %s" % (args[0], proc.returncode, proc.stderr.strip())
        )


def _new_key(path: str, cwd: str) -> None:
    _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
             "-out", path, cwd=cwd)


def _signed_by_ca(d: str, stem: str, subject: str, names: str, days: int) -> None:
    """Key and leaf certificate stem.key/stem.pem, signed by ca.pem."""
    _new_key(stem + ".key", d)
    _openssl("req", "-new", "-key", stem + ".key", "-subj", subject,
             "-out", stem + ".csr", cwd=d)
    ext = stem + ".ext"
    with open(os.path.join(d, ext), "w", encoding="ascii") as f:
        f.write(_SERVER_EXT.format(names=names))
    # A random serial avoids a .srl file shared between the leaves.
    serial = "0x" + os.urandom(8).hex()
    _openssl("x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", serial, "-days", str(days), "-sha256",
             "-extfile", ext, "-out", stem + ".pem", cwd=d)
    os.remove(os.path.join(d, stem + ".csr"))
    os.remove(os.path.join(d, ext))


def _hashed_ca_dir(d: str) -> str:
    """A directory in the layout OpenSSL expects for a CA path: <subject-hash>.0."""
    ca_dir = os.path.join(d, "ca-dir")
    os.makedirs(ca_dir, exist_ok=True)
    out = subprocess.run(
        ["openssl", "x509", "-hash", "-noout", "-in", os.path.join(d, "ca.pem")],
        capture_output=True, text=True, timeout=60, check=True,
    ).stdout.strip()
    shutil.copyfile(os.path.join(d, "ca.pem"), os.path.join(ca_dir, out + ".0"))
    return ca_dir


def make_certs(directory: str) -> Certs:
    """Create (or reuse) the full set of test certificates in directory."""
    d = os.path.abspath(directory)
    os.makedirs(d, exist_ok=True)
    p = lambda name: os.path.join(d, name)  # noqa: E731

    certs = Certs(
        directory=d,
        ca_cert=p("ca.pem"), ca_key=p("ca.key"), ca_dir=p("ca-dir"),
        server_cert=p("server.pem"), server_key=p("server.key"),
        untrusted_cert=p("untrusted.pem"), untrusted_key=p("untrusted.key"),
        wrong_host_cert=p("wrong-host.pem"), wrong_host_key=p("wrong-host.key"),
        expired_cert=p("expired.pem"), expired_key=p("expired.key"),
    )
    if all(os.path.exists(x) for x in (certs.ca_cert, certs.server_cert, certs.untrusted_cert,
                                       certs.wrong_host_cert, certs.expired_cert)):
        _hashed_ca_dir(d)
        return certs

    _new_key("ca.key", d)
    _openssl("req", "-x509", "-new", "-key", "ca.key", "-sha256", "-days", "3650",
             "-subj", "/CN=get-values-overrides test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-out", "ca.pem", cwd=d)
    _hashed_ca_dir(d)

    _signed_by_ca(d, "server", "/CN=localhost", SERVER_NAMES, 825)
    _signed_by_ca(d, "wrong-host", "/CN=wrong-host.invalid", "DNS:wrong-host.invalid", 825)
    # Negative validity puts notAfter before now: verification reports it as expired.
    _signed_by_ca(d, "expired", "/CN=localhost", SERVER_NAMES, -1)

    # Same names as the good server cert, so only the missing trust makes it fail.
    _new_key("untrusted.key", d)
    _openssl("req", "-x509", "-new", "-key", "untrusted.key", "-sha256", "-days", "825",
             "-subj", "/CN=localhost",
             "-addext", "subjectAltName=" + SERVER_NAMES,
             "-addext", "basicConstraints=critical,CA:FALSE",
             "-out", "untrusted.pem", cwd=d)
    return certs


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 2:
        sys.exit("usage: python3 -m servers.certs DIR")
    c = make_certs(sys.argv[1])
    for field in c.__dataclass_fields__:
        print("%s=%s" % (field, getattr(c, field)))
