"""Scriptable loopback HTTP/1.1 (and HTTPS) server for the end-to-end tests.

In-process use::

    from servers.http_server import TestServer
    routes = {"/ov/c/a.yaml": {"status": 200, "body": "a: 1\\n"}}
    with TestServer(routes=routes, tls=(cert, key)) as srv:
        srv.url            # "https://127.0.0.1:PORT" (no trailing slash)
        srv.url_for("/ov", host="localhost")   # "https://localhost:PORT/ov"
        ...run the binary...
        srv.requests       # list of Request, in arrival order
        srv.paths          # [r.path for r in srv.requests]
        srv.connections    # TCP connections accepted so far
        srv.set_route("/x", {"status": 500})   # routes may change while running
        srv.reset()        # forget recorded requests and connections

Each Request has: method, path (the raw request target exactly as sent, so
absolute-form "http://host/x" when the client took this server for a proxy),
version, headers (case-insensitive mapping, header values as sent; get_all()
for repeated ones), connection (1-based number of the TCP connection it came
on), request_line, body and time.

Routes map a request target to a rule. A target is looked up as sent, then
(for absolute-form) by its path, then without its query; then the `files`
prefixes are tried; anything else gets 404 "Not Found" with a small body.
A route's value may also be a list of rules, used in turn per request (the
last one repeats). Rule keys, all optional:

    status        status code (default 200; 302 with "redirect")
    reason        reason phrase, sent verbatim (trailing blanks kept; "" gives
                  "HTTP/1.1 404 \\r\\n")
    no_reason     true: status line without phrase, "HTTP/1.1 404\\r\\n"
    status_line   the whole status line verbatim, without CRLF
    body          str (UTF-8) or bytes;  body_b64: the body base64-encoded
    body_size     N: a generated body of N bytes (e.g. a large 404 page)
    big           M: a 200 body of M bytes generated while it is sent
    file          path of a file whose content is the body
    headers       dict or list of [name, value] pairs, added to the reply;
                  a Content-Length or Content-Type here replaces ours
    redirect      Location value (a 3xx with no Location: just give "status")
    gzip          true: gzip the body when the request accepts gzip;
                  "always": gzip it whatever the request said (works with
                  body, body_b64, body_size and file, not with big)
    encoding      a Content-Encoding value sent with the body as it is
    chunked       true: Transfer-Encoding chunked (chunk_size, default 4096)
    no_length     true: no Content-Length, body ends when the connection closes
    close         true: "Connection: close" and close after the reply
    die_after     N: announce `length` bytes, send N of them, drop the connection
    rst           with die_after: reset (RST) instead of a normal close
    stall_after   N: send N body bytes, sleep stall_seconds, then the rest;
                  `length` sets the announced size
    auth          "user:pass": require exactly that Basic authorization, else 401
    delay_ms      sleep this long before replying

Server-wide options: connect_delay_ms (once per TCP connection, before its
first reply), request_delay_ms (before every reply), not_found_body_size,
files ({"/prefix": "/dir"}: GET /prefix/chart/x.yaml serves /dir/chart/x.yaml;
nothing outside /dir is ever served), handshake_delay_ms (TLS: wait this long
after accepting before the handshake),
log_path (JSON lines: listening, connection, tls, tls_error and request
events), tls=(cert, key) with tls_max_version ("1.2"/"1.3") and ciphers,
also_plain (with tls: plain HTTP is answered on the same port too, told apart
by the client's first byte, so that http and https URLs can differ in the
scheme alone; srv.url_for(path, scheme="http") names the plain side),
host ("127.0.0.1", "::1", ...), port (0 = any free one). Every sleep is capped
at MAX_SLEEP seconds and is cut short by stop(); all threads are daemons.

srv.connection_info lists per connection its peer and, with TLS, the
negotiated tls_version, cipher and alpn, or tls_error when the handshake
failed or the client sent an alert (e.g. it rejected the certificate; a client
that checks the host name after the handshake may just hang up instead).

Helpers: redirect_chain(prefix, hops, final) builds routes prefix/1 -> ... ->
final; unused_port() gives a port nothing listens on; filler(n) is the
pattern of generated bodies (64-byte YAML comment lines).

Command line (for shell scripts; writes the port once listening, logs every
request as a JSON line, exits on SIGTERM/SIGINT or after --max-lifetime)::

    python3 -m servers.http_server --routes routes.json --port-file F \\
        --log F [--cert C --key K] [--files /prefix=DIR] [--host ::1]

Run it from the repository root or with that root on PYTHONPATH (as a plain
script, python3 tests/servers/http_server.py works too). routes.json holds
either the route map itself or an object {"routes": {...},
"files": {...}, "connect_delay_ms": N, ...} with the keyword arguments above.
"""
from __future__ import annotations

import argparse
import base64
import email.utils
import gzip
import http
import json
import os
import socket
import struct
import sys
import urllib.parse
from collections.abc import Mapping

if __package__ in (None, ""):  # run as a plain script
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The shared machinery; filler and unused_port are offered from here too, to the tests.
from servers.loopback import (  # noqa: E402,F401
    ConnectionHandler, LoopbackServer, filler, run_until_signalled, server_tls_context,
    unused_port)


def _status_line(status, rule) -> bytes:
    if "status_line" in rule:
        line = rule["status_line"]
    elif rule.get("no_reason"):
        line = "HTTP/1.1 %d" % status
    else:
        if "reason" in rule:
            reason = rule["reason"]
        else:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = ""
        line = "HTTP/1.1 %d %s" % (status, reason)
    return line.encode("latin-1") + b"\r\n"


def _accepts_gzip(value) -> bool:
    for item in (value or "").split(","):
        token, _, params = item.strip().partition(";")
        if token.strip().lower() in ("gzip", "x-gzip", "*"):
            q = params.strip()
            if q.startswith("q="):
                try:
                    return float(q[2:]) > 0
                except ValueError:
                    return False
            return True
    return False


def _header_pairs(given):
    if not given:
        return []
    if isinstance(given, Mapping):
        return [(str(k), str(v)) for k, v in given.items()]
    return [(str(k), str(v)) for k, v in given]


class _OriginHandler(ConnectionHandler):
    first_reply_done = False

    def serve(self):
        body = self.read_body()
        self.owner._record(self.make_request(body))
        rule = self.owner._lookup(self.target)

        delay = 0.0
        if not self.first_reply_done:
            delay += self.owner.connect_delay_ms / 1000.0
            self.first_reply_done = True
        delay += self.owner.request_delay_ms / 1000.0
        if rule:
            delay += float(rule.get("delay_ms", 0)) / 1000.0
        if not self.owner._sleep(delay):
            self.close_connection = True
            return

        if rule is None:
            n = self.owner.not_found_body_size
            rule = {"status": 404, "reason": "Not Found",
                    "body": filler(n) if n is not None else "404 page not found\n"}
        elif "auth" in rule:
            expected = "Basic " + base64.b64encode(rule["auth"].encode()).decode()
            if self.headers.get("Authorization") != expected:
                rule = {"status": 401, "body": "unauthorized\n",
                        "headers": {"WWW-Authenticate": 'Basic realm="test"'}}
        try:
            self._reply(rule)
        except (OSError, ValueError):
            self.close_connection = True

    def _reply(self, rule):
        status = int(rule.get("status", 302 if "redirect" in rule else 200))
        head_only = self.command == "HEAD"

        if "big" in rule:
            length = int(rule["big"])
            body = None  # generated while sending
        else:
            if "body_b64" in rule:
                body = base64.b64decode(rule["body_b64"])
            elif "file" in rule:
                with open(rule["file"], "rb") as f:
                    body = f.read()
            elif "body_size" in rule:
                body = filler(int(rule["body_size"]))
            else:
                body = rule.get("body", "")
                if isinstance(body, str):
                    body = body.encode("utf-8")
            length = len(body)

        extra = _header_pairs(rule.get("headers"))
        names = {k.lower() for k, _ in extra}
        headers = []
        if "date" not in names:
            headers.append(("Date", email.utils.formatdate(usegmt=True)))
        if "content-type" not in names:
            headers.append(("Content-Type", "text/plain; charset=utf-8"))
        if rule.get("redirect") is not None:
            headers.append(("Location", str(rule["redirect"])))

        gz = rule.get("gzip")
        if body is not None and (gz == "always" or
                                 (gz and _accepts_gzip(self.headers.get("Accept-Encoding")))):
            body = gzip.compress(body, mtime=0)
            length = len(body)
            headers.append(("Content-Encoding", "gzip"))
        elif rule.get("encoding"):
            headers.append(("Content-Encoding", str(rule["encoding"])))

        die_after = rule.get("die_after")
        stall_after = rule.get("stall_after")
        if die_after is not None or stall_after is not None:
            # The announced length may exceed what the body holds: pad it.
            length = int(rule.get("length", max(length, int(die_after or stall_after) * 2)))
            if body is not None and len(body) < length:
                body = body + filler(length - len(body), len(body))

        chunked = bool(rule.get("chunked"))
        no_length = bool(rule.get("no_length"))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif not no_length and "content-length" not in names:
            headers.append(("Content-Length", str(length)))
        if no_length or rule.get("close") or die_after is not None:
            self.close_connection = True
        if self.close_connection or no_length:
            headers.append(("Connection", "close"))
        headers.extend(extra)

        head = _status_line(status, rule) + b"".join(
            ("%s: %s\r\n" % (k, v)).encode("latin-1") for k, v in headers) + b"\r\n"
        if head_only:
            self.wfile.write(head)
            return

        if die_after is not None:
            n = int(die_after)
            self.wfile.write(head + (body[:n] if body is not None else filler(n)))
            self.wfile.flush()
            if rule.get("rst"):
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
            return  # close_connection is set: the socket is closed without more data

        if stall_after is not None:
            n = int(stall_after)
            first = body[:n] if body is not None else filler(n)
            self.wfile.write(head + first)
            self.wfile.flush()
            if not self.owner._sleep(float(rule.get("stall_seconds", 1))):
                self.close_connection = True
                return
            self._write_body(body[n:] if body is not None else None, length - n, n, False, 0)
            return

        self.wfile.write(head)
        self._write_body(body, length, 0, chunked, int(rule.get("chunk_size", 4096)))

    def _write_body(self, body, length, offset, chunked, chunk_size):
        step = chunk_size if chunked and chunk_size > 0 else 65536
        pos = 0
        while pos < length:
            n = min(step, length - pos)
            piece = body[pos:pos + n] if body is not None else filler(n, offset + pos)
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            pos += n
            if self.owner._stopping.is_set():
                self.close_connection = True
                return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")


class TestServer(LoopbackServer):
    """Scripted HTTP/1.1 origin server on loopback; see the module docstring."""

    __test__ = False  # not a unittest/pytest test class despite the name
    handler_class = _OriginHandler

    def __init__(self, routes=None, *, tls=None, host="127.0.0.1", port=0, files=None,
                 connect_delay_ms=0, request_delay_ms=0, not_found_body_size=None,
                 log_path=None, tls_max_version=None, ciphers=None, alpn=("http/1.1",),
                 handshake_delay_ms=0, also_plain=False):
        ctx = None
        if tls:
            ctx = server_tls_context(tls[0], tls[1], max_version=tls_max_version,
                                     ciphers=ciphers, alpn=alpn)
        super().__init__(host=host, port=port, log_path=log_path, tls_context=ctx)
        self.scheme = "https" if tls else "http"
        self._routes = dict(routes or {})
        self._route_uses = {}
        self._files = {p.rstrip("/"): os.path.realpath(d) for p, d in (files or {}).items()}
        self.connect_delay_ms = float(connect_delay_ms)
        self.request_delay_ms = float(request_delay_ms)
        self.not_found_body_size = not_found_body_size
        self.handshake_delay_ms = float(handshake_delay_ms)
        self.also_plain = bool(also_plain and tls)

    @property
    def paths(self) -> list[str]:
        return [r.path for r in self.requests]

    def set_route(self, target, rule):
        """Add or replace (rule=None: remove) the rule for one request target."""
        with self._lock:
            if rule is None:
                self._routes.pop(target, None)
            else:
                self._routes[target] = rule
            self._route_uses.pop(target, None)

    def _pick(self, key):
        rule = self._routes.get(key)
        if isinstance(rule, list):
            i = self._route_uses.get(key, 0)
            self._route_uses[key] = i + 1
            return rule[min(i, len(rule) - 1)] if rule else None
        return rule

    def _lookup(self, target):
        path = target
        if "://" in target:  # absolute-form: also try its origin-form path
            rest = target.split("://", 1)[1]
            slash = rest.find("/")
            path = rest[slash:] if slash >= 0 else "/"
        keys = [target, path, path.split("?", 1)[0]]
        with self._lock:
            for k in keys:
                if k in self._routes:
                    return self._pick(k)
        return self._file_rule(keys[-1])

    def _file_rule(self, path):
        for prefix in sorted(self._files, key=len, reverse=True):
            if path.startswith(prefix + "/"):
                root = self._files[prefix]
                rel = urllib.parse.unquote(path[len(prefix) + 1:])
                full = os.path.realpath(os.path.join(root, rel))
                # Never serve anything outside the configured directory.
                if (full == root or full.startswith(root + os.sep)) and os.path.isfile(full):
                    return {"status": 200, "file": full}
                return None
        return None


def redirect_chain(prefix, hops, final, status=302):
    """Routes prefix/1 -> prefix/2 -> ... -> prefix/<hops> -> final.

    prefix/1 is the first URL requested; `hops` redirect replies are sent in all.
    """
    routes = {}
    for i in range(1, hops + 1):
        routes["%s/%d" % (prefix, i)] = {
            "status": status,
            "redirect": final if i == hops else "%s/%d" % (prefix, i + 1),
        }
    return routes


# ---------------------------------------------------------------------------
# Command line.


def _load_config(path):
    with open(path, encoding="utf-8") as f:
        cfg = json.load(f)
    if "routes" in cfg and isinstance(cfg["routes"], dict):
        return cfg
    return {"routes": cfg}


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m servers.http_server",
                                 description="Scripted loopback HTTP/1.1 test server.")
    ap.add_argument("--routes", help="JSON file: route map, or object with options")
    ap.add_argument("--files", action="append", default=[], metavar="PREFIX=DIR",
                    help="serve DIR's files under URL PREFIX (repeatable)")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", help="write the listening port here")
    ap.add_argument("--log", help="append JSON lines of events here")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--tls-max-version", choices=["1.2", "1.3"])
    ap.add_argument("--ciphers")
    ap.add_argument("--connect-delay-ms", type=float)
    ap.add_argument("--request-delay-ms", type=float)
    ap.add_argument("--handshake-delay-ms", type=float)
    ap.add_argument("--max-lifetime", type=float, default=600.0,
                    help="exit by itself after this many seconds (default 600)")
    args = ap.parse_args(argv)

    cfg = _load_config(args.routes) if args.routes else {}
    files = dict(cfg.pop("files", {}) or {})
    for item in args.files:
        prefix, _, d = item.partition("=")
        files[prefix] = d
    if args.cert or args.key:
        if not (args.cert and args.key):
            ap.error("--cert and --key go together")
        cfg["tls"] = (args.cert, args.key)
    for name in ("tls_max_version", "ciphers", "connect_delay_ms", "request_delay_ms",
                 "handshake_delay_ms"):
        if getattr(args, name) is not None:
            cfg[name] = getattr(args, name)
    server = TestServer(files=files, host=args.host, port=args.port, log_path=args.log, **cfg)
    run_until_signalled(server, args.port_file, args.max_lifetime)


if __name__ == "__main__":
    main()
