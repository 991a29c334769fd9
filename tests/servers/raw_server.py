"""Loopback server that answers each request with scripted raw bytes, for replies that no
well-behaved server sends: broken framing, odd status lines, oversized header lines, control
characters in texts, slow drips.

In-process use::

    from servers.raw_server import RawServer
    script = {"/ov/c/a.yaml": [{"send": "HTTP/1.1 200x OK\\r\\nContent-Length: 2\\r\\n\\r\\nok"}]}
    with RawServer(script) as srv:
        srv.url            # "http://127.0.0.1:PORT"
        ...run the binary...
        srv.paths          # request targets as sent, in arrival order
        srv.requests       # Request records as in servers.http_server

A script maps a request target (as sent; an absolute-form target also matches by its path, and
any target without its query) to a list of steps, carried out in order:

    {"send": TEXT}                     TEXT as bytes (a str is encoded as latin-1, so "\\x1b"
                                       is one byte); "send_b64" takes base64 instead
    {"repeat": TEXT, "times": N}       TEXT sent N times over (a header line of a megabyte)
    {"drip": TEXT, "every": SECONDS}   TEXT one byte at a time, SECONDS between bytes
    {"sleep": SECONDS}                 nothing for a while
    {"keep_open": true}                after the last step, keep the connection open (and read
                                       the next request on it) instead of closing it

Unless the last step says keep_open, the connection is closed after the steps. A target with no
script gets a 404 and the connection is closed. Every sleep is cut short by stop().

Command line, like servers.http_server (the JSON file holds the script)::

    python3 -m servers.raw_server --routes script.json --port-file F --log F
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import sys

if __package__ in (None, ""):  # run as a plain script
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from servers.loopback import (  # noqa: E402
    ConnectionHandler, LoopbackServer, run_until_signalled)

_NOT_FOUND = (b"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
              b"not found\n")


def _data(step, key):
    if key + "_b64" in step:
        return base64.b64decode(step[key + "_b64"])
    value = step[key]
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


class _RawHandler(ConnectionHandler):

    def serve(self):
        self.read_body()
        self.owner._record(self.make_request())
        steps = self.owner._lookup(self.target)
        self.close_connection = True
        if steps is None:
            self.wfile.write(_NOT_FOUND)
            return
        for step in steps:
            if "send" in step or "send_b64" in step:
                self.wfile.write(_data(step, "send"))
            elif "repeat" in step or "repeat_b64" in step:
                piece = _data(step, "repeat")
                for _ in range(int(step.get("times", 1))):
                    self.wfile.write(piece)
            elif "drip" in step or "drip_b64" in step:
                piece = _data(step, "drip")
                every = float(step.get("every", 1))
                for i in range(len(piece)):
                    self.wfile.write(piece[i:i + 1])
                    self.wfile.flush()
                    if not self.owner._sleep(every):
                        return
            elif "sleep" in step:
                self.wfile.flush()
                if not self.owner._sleep(float(step["sleep"])):
                    return
            self.wfile.flush()
        if steps and steps[-1].get("keep_open"):
            self.close_connection = False


class RawServer(LoopbackServer):
    """Loopback server of scripted raw replies; see the module docstring."""

    handler_class = _RawHandler

    def __init__(self, script=None, *, host="127.0.0.1", port=0, log_path=None):
        super().__init__(host=host, port=port, log_path=log_path)
        self._script = dict(script or {})

    @property
    def paths(self) -> list[str]:
        return [r.path for r in self.requests]

    def set_script(self, target, steps):
        """Add or replace (steps=None: remove) the script of one request target."""
        with self._lock:
            if steps is None:
                self._script.pop(target, None)
            else:
                self._script[target] = steps

    def _lookup(self, target):
        path = target
        if "://" in target:
            rest = target.split("://", 1)[1]
            slash = rest.find("/")
            path = rest[slash:] if slash >= 0 else "/"
        with self._lock:
            for key in (target, path, path.split("?", 1)[0]):
                if key in self._script:
                    return self._script[key]
        return None


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m servers.raw_server",
                                 description="Loopback server of scripted raw replies.")
    ap.add_argument("--routes", help="JSON file: the script, target -> list of steps")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", help="write the listening port here")
    ap.add_argument("--log", help="append JSON lines of events here")
    ap.add_argument("--max-lifetime", type=float, default=600.0)
    args = ap.parse_args(argv)
    script = {}
    if args.routes:
        with open(args.routes, encoding="utf-8") as f:
            script = json.load(f)
    server = RawServer(script, host=args.host, port=args.port, log_path=args.log)
    run_until_signalled(server, args.port_file, args.max_lifetime)


if __name__ == "__main__":
    main()
