"""The HTTPS servers of bench/network.py on loopback. Two are the bench's own:

- ProjectServer: the project's own HTTP/1.1 test server serving one directory, in a process of
  its own;
- DeadServer: accepts connections, completes the TLS handshake, then never sends a byte.

The others are the project's loopback servers (tests/servers), which bench/network.py reaches
through this module only:

- Nghttpd (and nghttpd_path): nghttpd serving one directory, HTTP/2 only;
- Nginx (and nginx_path): Debian's nginx with its own configuration and temporary files; given
  a root and no backend it serves that directory itself, with HTTP/2 (and HTTP/1.1 for clients
  that ask for it) or, with http2=False, HTTP/1.1 only;
- Relay: the TCP relay that holds every chunk for the modelled round trip;
- make_certs(directory): the bench CA (.ca_cert) and a server certificate and key
  (.server_cert, .server_key), valid for 127.0.0.1.

Every server is a context manager with .port once started.
"""

from __future__ import annotations

import os
import socket
import ssl
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The project's loopback servers are reached through these lines only: the directory that holds
# their package, and the imports of its modules (all but http_server are for bench/network.py).
SERVERS_PARENT = os.path.join(ROOT, "tests")
sys.path.insert(0, SERVERS_PARENT)
from servers import http_server as project_http  # noqa: E402
from servers.certs import make_certs  # noqa: E402,F401
from servers.nghttpd import Nghttpd, nghttpd_path  # noqa: E402,F401
from servers.nginx import Nginx, nginx_path  # noqa: E402,F401
from servers.relay import Relay  # noqa: E402,F401

START_TIMEOUT = 10.0


def stop_process(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


class ProjectServer:
    """The project's HTTP/1.1 test server serving the directories of htdocs, as a separate process so that
    its threads do not compete with the relay for the interpreter."""

    def __init__(self, htdocs, cert, key, workdir):
        self.args = (htdocs, cert, key)
        self.workdir = workdir
        self.port = None
        self._proc = None

    def start(self):
        htdocs, cert, key = self.args
        port_file = os.path.join(self.workdir, "project-server.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        log = open(os.path.join(self.workdir, "project-server.out"), "ab")
        files = []  # it serves directories under a prefix: one per top-level directory
        for entry in sorted(os.listdir(htdocs)):
            files += ["--files", "/%s=%s" % (entry, os.path.realpath(os.path.join(htdocs, entry)))]
        self._proc = subprocess.Popen(
            [sys.executable, project_http.__file__, *files, "--cert", cert, "--key", key,
             "--port-file", port_file, "--max-lifetime", "7200"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(port_file):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                stop_process(self._proc)
                raise RuntimeError("the project's test server did not start")
            time.sleep(0.02)
        with open(port_file, encoding="ascii") as f:
            self.port = int(f.read())
        return self

    def stop(self):
        stop_process(self._proc)
        self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class DeadServer:
    """Accepts connections and completes the TLS handshake (ALPN h2 or http/1.1), then reads
    and never answers: the client's limit on waiting for a reply is all that ends a request."""

    def __init__(self, cert, key):
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._ctx.load_cert_chain(cert, key)
        self._ctx.set_alpn_protocols(["h2", "http/1.1"])
        self._sock = None
        self._stopping = threading.Event()
        self.accepted = 0
        self.port = None

    def start(self):
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(128)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._silent, args=(conn,), daemon=True).start()

    def _silent(self, conn):
        conn.settimeout(None)
        try:
            with self._ctx.wrap_socket(conn, server_side=True) as tls:
                tls.settimeout(0.5)
                while not self._stopping.is_set():
                    try:
                        if not tls.recv(65536):
                            return
                    except socket.timeout:
                        continue
        except (OSError, ssl.SSLError):
            pass

    def stop(self):
        self._stopping.set()
        if self._sock is not None:
            self._sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
