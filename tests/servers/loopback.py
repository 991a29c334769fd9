"""The machinery the loopback test servers share: a threading TCP server on loopback that numbers
its connections, does TLS in each connection's thread, logs JSON events and can be stopped at
any time; a keep-alive request handler on top of it; request records and header maps; and the
helpers for running a server as a process (a free port, the port file, serving until told to
stop). The servers themselves (http_server, proxy, raw_server) build on this; it uses only the
standard library, so that every server also runs as a plain script.
"""

from __future__ import annotations

import email.utils
import http
import json
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from collections.abc import Mapping
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler

MAX_SLEEP = 60.0          # upper bound of any single sleep the servers do
HANDSHAKE_TIMEOUT = 10.0
IDLE_TIMEOUT = 30.0       # keep-alive connections idle this long are closed

# 64-byte YAML comment lines: generated bodies stay valid YAML if stored.
_FILLER_LINE = b"# " + b"x" * 61 + b"\n"


def filler(n: int, offset: int = 0) -> bytes:
    """n bytes of the generated body pattern, starting at byte offset."""
    if n <= 0:
        return b""
    start = offset % len(_FILLER_LINE)
    reps = (start + n) // len(_FILLER_LINE) + 1
    return (_FILLER_LINE * reps)[start:start + n]


class Headers(Mapping):
    """Case-insensitive, order-keeping view of header pairs as received."""

    def __init__(self, pairs=()):
        self._pairs = [(str(k), str(v)) for k, v in pairs]

    def __getitem__(self, name):
        low = name.lower()
        for k, v in self._pairs:
            if k.lower() == low:
                return v
        raise KeyError(name)

    def __iter__(self):
        seen = set()
        for k, _ in self._pairs:
            if k.lower() not in seen:
                seen.add(k.lower())
                yield k

    def __len__(self):
        return len({k.lower() for k, _ in self._pairs})

    def __contains__(self, name):
        return isinstance(name, str) and any(k.lower() == name.lower() for k, _ in self._pairs)

    def get_all(self, name) -> list[str]:
        return [v for k, v in self._pairs if k.lower() == name.lower()]

    def pairs(self) -> list[tuple[str, str]]:
        return list(self._pairs)

    def __repr__(self):
        return "Headers(%r)" % self._pairs


@dataclass
class Request:
    method: str
    path: str
    version: str
    headers: Headers
    connection: int
    request_line: str
    body: bytes = b""
    time: float = field(default_factory=time.time)

    def to_json(self) -> dict:
        return {
            "event": "request", "method": self.method, "path": self.path,
            "version": self.version, "headers": self.headers.pairs(),
            "connection": self.connection, "request_line": self.request_line,
            "body_length": len(self.body), "time": self.time,
        }


def _tls_version(name):
    return {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[str(name)]


def server_tls_context(cert, key, *, max_version=None, ciphers=None,
                       alpn=("http/1.1",)) -> ssl.SSLContext:
    """Server-side context: TLS 1.2+, ALPN limited to what the server speaks."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    if max_version:
        ctx.maximum_version = _tls_version(max_version)
    ctx.load_cert_chain(cert, key)
    if ciphers:
        ctx.set_ciphers(ciphers)
    if alpn:
        ctx.set_alpn_protocols(list(alpn))
    return ctx


# ---------------------------------------------------------------------------
# Shared machinery of the loopback servers (also used by the proxy).

class _TCPServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    block_on_close = False       # stop() must not wait for stalled handlers
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, owner, address, handler):
        self.owner = owner
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # Replies go out as separate writes of head and body; without this the body would wait
        # for the client's delayed ACK (about 40 ms a reply), which real servers never make
        # their clients pay.
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass  # the client may be gone already; the handler copes with that
        self.owner._accepted(sock, addr)
        return sock, addr

    def handle_error(self, request, client_address):
        # Clients going away mid-reply are part of the tests; real bugs are not.
        exc = sys.exc_info()[1]
        if isinstance(exc, (OSError, ssl.SSLError)) or self.owner._stopping.is_set():
            return
        super().handle_error(request, client_address)


class LoopbackServer:
    """Lifecycle, connection counting and logging common to the test servers."""

    scheme = "http"
    handler_class: type = None  # set by subclasses

    def __init__(self, *, host="127.0.0.1", port=0, log_path=None, tls_context=None):
        self.host = host
        self._requested_port = port
        self._log_path = log_path
        self._log_file = None
        self._tls_context = tls_context
        self.handshake_delay_ms = 0.0
        self.also_plain = False
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._connections = 0
        self._conn_ids = {}
        self._open = {}
        self._connection_info = []
        self._requests = []
        self._server = None
        self._thread = None

    # -- lifecycle --
    def start(self):
        if self._log_path:
            self._log_file = open(self._log_path, "a", encoding="utf-8", buffering=1)
        self._server = _TCPServer(self, (self.host, self._requested_port), self.handler_class)
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
            name="%s-%d" % (type(self).__name__, self.port), daemon=True)
        self._thread.start()
        self._log({"event": "listening", "host": self.host, "port": self.port})
        return self

    def stop(self):
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        with self._lock:
            socks = list(self._open.values())
        for s in socks:
            # The plain-socket shutdown wakes handlers blocked in reads, TLS or not.
            try:
                socket.socket.shutdown(s, socket.SHUT_RDWR)
            except OSError:
                pass
        self._server.server_close()
        self._thread.join(timeout=5)
        self._server = None
        if self._log_file:
            self._log_file.close()
            self._log_file = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- addresses --
    @property
    def port(self) -> int:
        return self._server.server_address[1]

    def url_for(self, path="", host=None, scheme=None) -> str:
        h = host or self.host
        if ":" in h:
            h = "[%s]" % h
        return "%s://%s:%d%s" % (scheme or self.scheme, h, self.port, path)

    @property
    def url(self) -> str:
        return self.url_for()

    # -- records --
    @property
    def connections(self) -> int:
        with self._lock:
            return self._connections

    @property
    def connection_info(self) -> list[dict]:
        """Per connection: number, peer, and for TLS version, cipher, alpn or error."""
        with self._lock:
            return [dict(c) for c in self._connection_info]

    @property
    def requests(self) -> list:
        with self._lock:
            return list(self._requests)

    def reset(self):
        with self._lock:
            self._requests.clear()
            self._connection_info.clear()
            self._connections = 0

    def wait_for_requests(self, n, timeout=10.0) -> bool:
        """True once at least n requests were recorded (polls, bounded)."""
        end = time.monotonic() + min(timeout, MAX_SLEEP)
        while time.monotonic() < end:
            if len(self.requests) >= n:
                return True
            time.sleep(0.01)
        return len(self.requests) >= n

    # -- internals used by handlers --
    def _sleep(self, seconds):
        """Bounded sleep that stop() interrupts. Returns False if stopping."""
        if seconds > 0:
            self._stopping.wait(min(seconds, MAX_SLEEP))
        return not self._stopping.is_set()

    def _log(self, event):
        if self._log_file:
            with self._lock:
                if self._log_file:
                    self._log_file.write(json.dumps(event) + "\n")

    def _accepted(self, sock, addr):
        with self._lock:
            self._connections += 1
            n = self._connections
            self._conn_ids[sock] = n
            self._open[n] = sock
            self._connection_info.append({"connection": n, "peer": list(addr[:2])})
        self._log({"event": "connection", "connection": n, "peer": list(addr[:2])})

    def _take_conn_id(self, sock) -> int:
        with self._lock:
            return self._conn_ids.pop(sock, 0)

    def _retrack(self, n, sock):
        with self._lock:
            if n in self._open:
                self._open[n] = sock

    def _untrack(self, n):
        with self._lock:
            self._open.pop(n, None)

    def _conn_note(self, n, **info):
        with self._lock:
            for c in self._connection_info:
                if c["connection"] == n:
                    c.update(info)
        self._log({"event": "tls_error" if "tls_error" in info else "tls",
                   "connection": n, **info})

    def _record(self, req, log=True):
        with self._lock:
            self._requests.append(req)
        if log:
            self._log(req.to_json())


class ConnectionHandler(BaseHTTPRequestHandler):
    """Per-connection handler: numbering, TLS handshake in this thread, keep-alive loop."""

    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT

    def setup(self):
        self.owner = self.server.owner
        self.conn_no = self.owner._take_conn_id(self.request)
        self.dead = False
        ctx = self.owner._tls_context
        if ctx is not None and self.owner.also_plain and not self._starts_tls(self.request):
            ctx = None  # a plain HTTP client on the TLS server's port
        self.tls = ctx is not None
        if ctx is not None:
            raw = self.request
            # Lets tests run into the client's own handshake time limit.
            self.owner._sleep(self.owner.handshake_delay_ms / 1000.0)
            raw.settimeout(HANDSHAKE_TIMEOUT)
            try:
                self.request = ctx.wrap_socket(raw, server_side=True)
                self.owner._retrack(self.conn_no, self.request)
                self.owner._conn_note(self.conn_no, tls_version=self.request.version(),
                                      cipher=self.request.cipher()[0],
                                      alpn=self.request.selected_alpn_protocol())
            except (ssl.SSLError, OSError) as e:
                # e.g. the client rejected our certificate: recorded, not an error here.
                # The failed handshake has already closed the socket.
                self.dead = True
                self.rfile = self.wfile = None
                self.owner._conn_note(self.conn_no, tls_error=str(e))
                return
        super().setup()

    @staticmethod
    def _starts_tls(sock):
        """Whether the client's first byte opens a TLS handshake (a record of type 22)."""
        sock.settimeout(HANDSHAKE_TIMEOUT)
        try:
            first = sock.recv(1, socket.MSG_PEEK)
        except OSError:
            return True  # gone or silent: the handshake will fail and be recorded
        finally:
            sock.settimeout(None)
        return first == b"\x16"

    def finish(self):
        if not self.dead:
            try:
                super().finish()
            except OSError:
                pass
        self.owner._untrack(self.conn_no)
        # socketserver closes only the socket it accepted, which the TLS wrapper
        # took over; close the wrapper here (no close_notify: an abrupt end stays one).
        if self.tls and not self.dead:
            try:
                self.request.close()
            except OSError:
                pass

    def handle(self):
        if self.dead:
            return
        self.close_connection = True
        self.handle_one_request()
        while not self.close_connection and not self.owner._stopping.is_set():
            self.handle_one_request()

    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
        except (OSError, ValueError) as e:
            # With TLS 1.3 a client's rejection of our certificate arrives as an
            # alert after the handshake, so it shows up here.
            if isinstance(e, ssl.SSLError):
                self.owner._conn_note(self.conn_no, tls_error=str(e))
            self.close_connection = True
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if len(self.raw_requestline) > 65536:
            self.requestline = ""
            self.request_version = "HTTP/1.1"
            self.command = None
            self.send_error(http.HTTPStatus.REQUEST_URI_TOO_LONG)
            self.close_connection = True
            return
        if not self.parse_request():
            return
        # parse_request rewrites a leading "//" in self.path; tests need it raw.
        parts = self.requestline.split()
        self.target = parts[1] if len(parts) >= 2 else ""
        self.serve()
        try:
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def read_body(self) -> bytes:
        length = self.headers.get("Content-Length")
        if length is not None:
            try:
                n = int(length)
            except ValueError:
                self.close_connection = True
                return b""
            n = min(n, 64 << 20)
            parts = []
            while n > 0:  # an unbuffered rfile may return short reads
                data = self.rfile.read(n)
                if not data:
                    self.close_connection = True
                    break
                parts.append(data)
                n -= len(data)
            return b"".join(parts)
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.close_connection = True  # no request bodies of that kind expected
        return b""

    def make_request(self, body=b"") -> Request:
        return Request(method=self.command, path=self.target, version=self.request_version,
                       headers=Headers(self.headers.items()), connection=self.conn_no,
                       request_line=self.requestline, body=body)

    def log_message(self, format, *args):  # noqa: A002 - keep stderr quiet
        pass

    def serve(self):
        raise NotImplementedError


# ---------------------------------------------------------------------------
# The scriptable origin server.


def unused_port(host="127.0.0.1") -> int:
    """A port nothing listens on right now (for connection-refused cases)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)  # readers never see a half-written file


def run_until_signalled(server, port_file=None, max_lifetime=600.0):
    """Serve until SIGTERM/SIGINT or max_lifetime seconds, then stop cleanly."""
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    server.start()
    try:
        if port_file:
            write_port_file(port_file, server.port)
        done.wait(max_lifetime)
    finally:
        server.stop()
