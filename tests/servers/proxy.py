"""Small recording forward proxy for the loopback tests.

    from servers.proxy import ForwardProxy
    with ForwardProxy() as proxy:
        env["HTTP_PROXY"] = env["HTTPS_PROXY"] = proxy.url   # "http://127.0.0.1:PORT"
        ...run the binary...
        proxy.request_lines   # ["GET http://127.0.0.1:8080/c/a.yaml HTTP/1.1",
                              #  "CONNECT 127.0.0.1:8443 HTTP/1.1", ...]
        proxy.requests        # ProxyRequest records (method, target, headers, ...)
        proxy.connections     # TCP connections accepted by the proxy

It handles absolute-form requests ("GET http://host:port/path HTTP/1.1"),
forwarding them in origin-form and relaying the reply bytes unchanged apart
from hop-by-hop headers (status line and reason phrase stay as the origin sent
them), and CONNECT tunnels. Client connections are kept alive when the reply
framing allows it; each forwarded request opens its own origin connection.
A record is listed as soon as its request line and headers are read; its
upstream and outcome fields fill in while it is served.

It only connects to loopback addresses (127.0.0.0/8, ::1, localhost); other
names can be pointed at loopback servers with host_map={"name": "127.0.0.1:PORT"}
(or {"name:443": ...} for one port only), so tests can use host names that
resolve nowhere. Anything else is refused with 403 and recorded, so the proxy
is never an open relay.

Options: auth="user:pass" requires that Proxy-Authorization (else 407);
connect_status=403 answers every CONNECT with that status instead of tunnelling;
log_path writes JSON lines like the origin server's. Command line:

    python3 -m servers.proxy --port-file F [--log F] [--map NAME=HOST:PORT] [--auth U:P]
"""

from __future__ import annotations

import argparse
import base64
import ipaddress
import os
import select
import socket
import sys
import time
import urllib.parse
from dataclasses import dataclass, field

if __package__ in (None, ""):  # run as a plain script
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from servers.loopback import (  # noqa: E402
    ConnectionHandler, Headers, LoopbackServer, run_until_signalled, server_tls_context)

UPSTREAM_TIMEOUT = 10.0
TUNNEL_IDLE = 30.0
_HOP_BY_HOP = {"connection", "proxy-connection", "keep-alive", "proxy-authorization",
               "proxy-authenticate", "te", "trailer", "upgrade"}


@dataclass
class ProxyRequest:
    method: str
    target: str             # raw request target: absolute URL, or host:port for CONNECT
    version: str
    headers: Headers
    connection: int
    request_line: str
    upstream: str = ""      # host:port actually connected to, "" if none
    outcome: str = ""       # "forwarded", "tunnel", or the status the proxy gave itself
    time: float = field(default_factory=time.time)

    @property
    def path(self):
        return self.target

    def to_json(self):
        return {"event": "request", "method": self.method, "target": self.target,
                "path": self.target,
                "version": self.version, "headers": self.headers.pairs(),
                "connection": self.connection, "request_line": self.request_line,
                "upstream": self.upstream, "outcome": self.outcome, "time": self.time}


def _is_loopback(host):
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _split_hostport(authority, default_port):
    if authority.startswith("["):
        host, _, rest = authority[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    else:
        host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", "")
    return host, int(port) if port else default_port


def _read_line(sock_file, limit=65537):
    line = sock_file.readline(limit)
    if len(line) >= limit:
        raise ValueError("line too long")
    return line


class _ProxyHandler(ConnectionHandler):
    # Unbuffered reads: after a CONNECT the client's bytes must all go to the tunnel.
    rbufsize = 0

    def serve(self):
        rec = ProxyRequest(method=self.command, target=self.target,
                           version=self.request_version, headers=Headers(self.headers.items()),
                           connection=self.conn_no, request_line=self.requestline)
        # Visible at once (a tunnel may outlive the client's run); the log line
        # is written when the outcome is known.
        self.owner._record(rec, log=False)
        try:
            self._serve(rec)
        finally:
            self.owner._log(rec.to_json())

    def _simple(self, rec, status, reason, body, extra=()):
        rec.outcome = str(status)
        data = body.encode()
        head = "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n" % (
            status, reason, len(data))
        head += "".join("%s: %s\r\n" % kv for kv in extra)
        if self.close_connection:
            head += "Connection: close\r\n"
        self.wfile.write(head.encode("latin-1") + b"\r\n" + data)

    def _resolve(self, host, port):
        mapped = self.owner.host_map.get("%s:%d" % (host, port)) or self.owner.host_map.get(host)
        if mapped:
            return _split_hostport(mapped, port)
        if _is_loopback(host):
            return host, port
        return None

    def _serve(self, rec):
        owner = self.owner
        if owner.auth is not None:
            expected = "Basic " + base64.b64encode(owner.auth.encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                self.read_body()
                self._simple(rec, 407, "Proxy Authentication Required", "proxy auth\n",
                             [("Proxy-Authenticate", 'Basic realm="test proxy"')])
                return

        if self.command == "CONNECT":
            host, port = _split_hostport(self.target, 443)
            if owner.connect_status is not None:
                self.close_connection = True
                self._simple(rec, int(owner.connect_status), "Refused", "refused\n")
                return
            self._tunnel(rec, host, port)
            return

        url = urllib.parse.urlsplit(self.target)
        if url.scheme.lower() != "http" or not url.netloc:
            self.read_body()
            self._simple(rec, 400, "Bad Request", "absolute http URL expected\n")
            return
        host, port = _split_hostport(url.netloc.rpartition("@")[2], 80)
        self._forward(rec, host, port)

    def _connect(self, rec, host, port):
        dest = self._resolve(host, port)
        if dest is None:
            self.close_connection = True
            self._simple(rec, 403, "Forbidden", "test proxy only reaches loopback\n")
            return None
        rec.upstream = "%s:%d" % dest
        try:
            return socket.create_connection(dest, timeout=UPSTREAM_TIMEOUT)
        except OSError as e:
            self.close_connection = True
            self._simple(rec, 502, "Bad Gateway", "upstream connect failed: %s\n" % e)
            return None

    def _tunnel(self, rec, host, port):
        up = self._connect(rec, host, port)
        if up is None:
            return
        rec.outcome = "tunnel"
        self.close_connection = True
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        client = self.connection
        try:
            socks = [client, up]
            idle_until = time.monotonic() + TUNNEL_IDLE
            while not self.owner._stopping.is_set() and time.monotonic() < idle_until:
                ready, _, _ = select.select(socks, [], [], 0.1)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (up if s is client else client).sendall(data)
                    idle_until = time.monotonic() + TUNNEL_IDLE
        except OSError:
            pass
        finally:
            up.close()

    def _forward(self, rec, host, port):
        body = self.read_body()
        up = self._connect(rec, host, port)
        if up is None:
            return
        rec.outcome = "forwarded"
        try:
            url = urllib.parse.urlsplit(self.target)
            # Keep the path and query exactly as the client wrote them.
            rest = self.target.split("://", 1)[1]
            slash = rest.find("/")
            origin_target = rest[slash:] if slash >= 0 else "/"
            if not url.path and "?" in rest:
                origin_target = "/" + rest[rest.find("?"):]
            origin_target = origin_target.split("#", 1)[0]

            named = {v.strip().lower() for v in ",".join(
                self.headers.get_all("Connection") or []).split(",") if v.strip()}
            lines = ["%s %s %s" % (self.command, origin_target, self.request_version)]
            for k, v in self.headers.items():
                if k.lower() not in _HOP_BY_HOP and k.lower() not in named:
                    lines.append("%s: %s" % (k, v))
            up.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
            self._relay_reply(up)
        finally:
            up.close()

    def _relay_reply(self, up):
        upf = up.makefile("rb")
        try:
            while True:
                status_line = _read_line(upf)
                if not status_line:
                    raise OSError("upstream closed before a reply")
                header_lines = []
                while True:
                    line = _read_line(upf)
                    if line in (b"\r\n", b"\n", b""):
                        break
                    header_lines.append(line)
                parts = status_line.split(None, 2)
                code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
                if 100 <= code < 200 and code != 101:
                    self.wfile.write(status_line + b"".join(header_lines) + b"\r\n")
                    continue
                break

            length, chunked = None, False
            kept = []
            for line in header_lines:
                name, _, value = line.decode("latin-1").partition(":")
                low, value = name.strip().lower(), value.strip()
                if low == "content-length":
                    length = int(value)
                elif low == "transfer-encoding" and "chunked" in value.lower():
                    chunked = True
                if low in ("connection", "keep-alive", "proxy-connection"):
                    continue  # hop-by-hop: our own connection state decides
                kept.append(line)
            no_body = self.command == "HEAD" or code in (204, 304)
            close_delimited = not no_body and not chunked and length is None
            if close_delimited:  # the client can only see the end by the close
                self.close_connection = True
            if self.close_connection:
                kept.append(b"Connection: close\r\n")
            self.wfile.write(status_line + b"".join(kept) + b"\r\n")

            if no_body:
                return
            if chunked:
                while True:
                    size_line = _read_line(upf)
                    if not size_line:
                        raise OSError("upstream closed inside a chunked body")
                    self.wfile.write(size_line)
                    size = int(size_line.split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        while True:  # trailers up to the blank line
                            t = _read_line(upf)
                            self.wfile.write(t)
                            if t in (b"\r\n", b"\n", b""):
                                return
                    self._copy(upf, size + 2)
            elif length is not None:
                self._copy(upf, length)
            else:
                self._copy(upf, None)
        except (OSError, ValueError):
            # The origin broke off (or sent garbage): pass the break on to the client.
            self.close_connection = True
        finally:
            upf.close()

    def _copy(self, src, n):
        while n is None or n > 0:
            data = src.read1(65536 if n is None else min(n, 65536))
            if not data:
                if n is None:
                    return
                raise OSError("upstream closed early")
            self.wfile.write(data)
            if n is not None:
                n -= len(data)
            if self.owner._stopping.is_set():
                raise OSError("stopping")


class ForwardProxy(LoopbackServer):
    """Recording HTTP forward proxy on loopback; see the module docstring."""

    handler_class = _ProxyHandler

    def __init__(self, *, host="127.0.0.1", port=0, host_map=None, auth=None,
                 connect_status=None, log_path=None, tls=None):
        # With tls=(cert, key) the proxy itself speaks TLS: an https:// proxy.
        context = server_tls_context(*tls) if tls else None
        super().__init__(host=host, port=port, log_path=log_path, tls_context=context)
        self.host_map = dict(host_map or {})
        self.auth = auth
        self.connect_status = connect_status

    @property
    def request_lines(self) -> list[str]:
        return [r.request_line for r in self.requests]


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m servers.proxy",
                                 description="Recording loopback forward proxy.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    ap.add_argument("--map", action="append", default=[], metavar="NAME=HOST:PORT")
    ap.add_argument("--auth", metavar="USER:PASS")
    ap.add_argument("--connect-status", type=int)
    ap.add_argument("--cert", help="speak TLS with this certificate (and --key)")
    ap.add_argument("--key")
    ap.add_argument("--max-lifetime", type=float, default=600.0)
    args = ap.parse_args(argv)
    host_map = dict(item.split("=", 1) for item in args.map)
    proxy = ForwardProxy(host=args.host, port=args.port, host_map=host_map, auth=args.auth,
                         connect_status=args.connect_status, log_path=args.log,
                         tls=(args.cert, args.key) if args.cert else None)
    run_until_signalled(proxy, args.port_file, args.max_lifetime)


if __name__ == "__main__":
    main()
