"""The HTTPS servers of bench/network.py, each serving one directory on loopback:

- ProjectServer: the project's own HTTP/1.1 test server, in a process of its own;
- H2Server: nghttpd (HTTP/2 only), through the project's wrapper;
- Nginx: Debian's nginx with its own configuration and temporary files, one port with HTTP/2
  and one without;
- DeadServer: accepts connections, completes the TLS handshake, then never sends a byte.

make_certs(directory) makes the CA and the server certificate (valid for 127.0.0.1).
Every class is a context manager with .port once started.
"""

from __future__ import annotations

import grp
import os
import pwd
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The project's loopback servers are reached through these two lines only: the directory that
# holds their package, and the import of its modules.
SERVERS_PARENT = os.path.join(ROOT, "tests")
sys.path.insert(0, SERVERS_PARENT)
from servers import certs as project_certs, http_server as project_http, nghttpd as project_nghttpd  # noqa: E402,E501
from servers.relay import Relay  # noqa: E402,F401  (for bench/network.py)

START_TIMEOUT = 10.0


def make_certs(directory):
    """The bench CA (.ca_cert) and a server certificate and key (.server_cert, .server_key)."""
    return project_certs.make_certs(directory)


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, host="127.0.0.1"):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("%s exited with status %s" % (what, proc.returncode))
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("%s is not listening on port %d" % (what, port))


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

    protocol = "http/1.1"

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


class H2Server:
    """nghttpd serving htdocs (HTTP/2 only; it takes only the P-256 key share)."""

    protocol = "h2"

    def __init__(self, htdocs, cert, key, workdir):
        self._h2 = project_nghttpd.Nghttpd(htdocs, cert, key, max_lifetime=7200,
                                           log_path=os.path.join(workdir, "nghttpd.log"))
        self.port = None

    def start(self):
        self._h2.start()
        self.port = self._h2.port
        return self

    def stop(self):
        self._h2.stop()

    @property
    def connections(self):
        return self._h2.connections

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


NGINX_CONF = """\
daemon off;
master_process on;
worker_processes 1;
{user}pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {d}/tmp/body;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    types {{ application/yaml yaml; }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 10000;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {htdocs};
    server {{ listen 127.0.0.1:{h2} ssl http2; }}
    server {{ listen 127.0.0.1:{h1} ssl; }}
}}
"""


def nginx_path():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                     else None)


class Nginx:
    """nginx serving htdocs over HTTPS on two ports: .port_h2 with HTTP/2 (and HTTP/1.1 for
    clients that ask for it), .port_h1 with HTTP/1.1 only."""

    def __init__(self, htdocs, cert, key, workdir):
        self.args = (htdocs, cert, key)
        self.dir = os.path.join(workdir, "nginx")
        self.port_h1 = self.port_h2 = None
        self._proc = None

    def start(self):
        exe = nginx_path()
        if exe is None:
            raise RuntimeError("nginx not found (Debian package nginx-light)")
        htdocs, cert, key = self.args
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        # A master started as root hands the work to this user; otherwise the line is ignored.
        user = ""
        if os.geteuid() == 0:
            user = "user %s %s;\n" % (pwd.getpwuid(os.geteuid()).pw_name,
                                      grp.getgrgid(os.getegid()).gr_name)
        for _attempt in range(3):  # a port picked in advance may be taken meanwhile
            self.port_h2, self.port_h1 = free_port(), free_port()
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(NGINX_CONF.format(user=user, d=self.dir, cert=cert, key=key,
                                          htdocs=htdocs, h2=self.port_h2, h1=self.port_h1))
            out = open(os.path.join(self.dir, "nginx.out"), "ab")
            self._proc = subprocess.Popen([exe, "-p", self.dir, "-c", conf, "-e",
                                           os.path.join(self.dir, "error.log")],
                                          stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=subprocess.STDOUT)
            out.close()
            try:
                wait_listening(self.port_h2, self._proc, "nginx")
                wait_listening(self.port_h1, self._proc, "nginx")
                return self
            except RuntimeError:
                stop_process(self._proc)
        with open(os.path.join(self.dir, "error.log"), encoding="utf-8", errors="replace") as f:
            raise RuntimeError("nginx did not start: " + f.read()[-2000:])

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
