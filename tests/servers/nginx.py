"""HTTPS loopback server with HTTP/2: Debian's nginx (nginx-light) in front of a backend.

    from servers.nginx import Nginx
    with Nginx(cert, key, backend="http://127.0.0.1:PORT") as h2:
        h2.url                # "https://127.0.0.1:PORT"
        h2.workers()          # pids of the worker processes
        ...run the binary...

nginx terminates TLS (ALPN h2 and http/1.1, or http/1.1 alone with http2=False) and passes
every request on to the backend, unbuffered, so the backend's own rules decide what comes back
and when (delays, statuses, bodies): replies then finish in whatever order the backend gives.
With root=DIR, the files under DIR are served by nginx itself, at full speed, and only the
other requests go to the backend; with root=DIR and no backend, nginx serves DIR alone and a
missing file gets its own 404 page. tls_protocols="TLSv1.2 TLSv1.3" sets nginx's ssl_protocols
(nginx 1.22 offers TLS 1.3 only when told to).
Everything nginx writes (configuration, logs, pid, temporary files) stays in a private
directory, and it runs in the foreground of a session of its own, so stop() ends it all.
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from servers.loopback import unused_port
from servers.nghttpd import _children

START_TIMEOUT = 10.0


def nginx_path():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                     else None)


_CONFIG = """\
{user}
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {dir}/client;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    keepalive_requests 10000;
    http2_max_concurrent_streams {streams};
    server {{
        listen 127.0.0.1:{port} ssl{http2};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        {protocols}
        {root}
        {backend}
    }}
}}
"""

_BACKEND = """\
location {location} {{
            proxy_pass {backend};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
            proxy_max_temp_file_size 0;
            proxy_read_timeout 120s;
        }}"""


class Nginx:
    """nginx on loopback over TLS, passing requests on to backend, serving the files of root, or
    both."""

    scheme = "https"

    def __init__(self, cert, key, *, backend=None, root=None, http2=True, max_streams=128,
                 tls_protocols=None):
        if backend is None and not root:
            raise ValueError("nginx needs a backend or a root")
        self.cert, self.key = os.path.abspath(cert), os.path.abspath(key)
        self.backend = backend
        self.root = os.path.abspath(root) if root else None
        self.http2 = http2
        self.max_streams = max_streams
        self.tls_protocols = tls_protocols
        self.dir = None
        self.port = None
        self._proc = None

    def start(self):
        exe = nginx_path()
        if exe is None:
            raise RuntimeError("nginx not found (Debian package nginx-light)")
        self.dir = tempfile.mkdtemp(prefix="gvo-nginx-")
        # As root nginx would hand its workers to "nobody", who can't reach this directory.
        user = "user root;" if os.geteuid() == 0 else ""
        for attempt in range(5):
            self.port = unused_port()
            with open(os.path.join(self.dir, "nginx.conf"), "w", encoding="utf-8") as f:
                f.write(_CONFIG.format(user=user, dir=self.dir, port=self.port, cert=self.cert,
                                       key=self.key, protocols=self._protocols(),
                                       root=self._root_location(),
                                       backend=self._backend_location(),
                                       http2=" http2" if self.http2 else "",
                                       streams=self.max_streams))
            self._proc = subprocess.Popen(
                [exe, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
                 "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            if self._wait_listening():
                return self
            self.stop()  # most likely the port was taken meanwhile: try another
        raise RuntimeError("nginx did not start: " + self._error_log()[-2000:])

    def _protocols(self):
        return "ssl_protocols %s;" % self.tls_protocols if self.tls_protocols else ""

    def _root_location(self):
        if not self.root:
            return ""
        fallback = " try_files $uri @backend;" if self.backend else ""
        return ("location / {{ root {root}; sendfile on;{fallback} }}"
                .format(root=self.root, fallback=fallback))

    def _backend_location(self):
        if self.backend is None:
            return ""
        return _BACKEND.format(location="@backend" if self.root else "/", backend=self.backend)

    def _wait_listening(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    if self.workers():
                        return True
            except OSError:
                pass
            time.sleep(0.02)
        return False

    def workers(self):
        """The pids of the worker processes, which hold the client connections."""
        return _children(self._proc.pid) if self._proc else []

    def stop(self):
        p, self._proc = self._proc, None
        if p is None:
            return
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    pass
                p.wait(timeout=5)

    def close(self):
        self.stop()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def url_for(self, path=""):
        return "https://127.0.0.1:%d%s" % (self.port, path)

    @property
    def url(self):
        return self.url_for()

    def _error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except (OSError, TypeError):
            return ""


def main(argv=None):
    import argparse
    import threading

    from servers.loopback import write_port_file

    ap = argparse.ArgumentParser(prog="python3 -m servers.nginx",
                                 description="nginx over TLS in front of a backend.")
    ap.add_argument("--backend", required=True, help="URL requests are passed on to")
    ap.add_argument("--root", help="serve the files of this directory directly")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--http1", action="store_true", help="offer HTTP/1.1 only")
    ap.add_argument("--max-streams", type=int, default=128)
    ap.add_argument("--port-file", help="write the listening port here")
    ap.add_argument("--log", help="accepted for the callers' sake; nginx keeps its own")
    ap.add_argument("--max-lifetime", type=float, default=600.0)
    args = ap.parse_args(argv)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    with Nginx(args.cert, args.key, backend=args.backend, root=args.root,
               http2=not args.http1, max_streams=args.max_streams) as server:
        if args.port_file:
            write_port_file(args.port_file, server.port)
        done.wait(args.max_lifetime)


if __name__ == "__main__":
    main()
