"""A TCP relay on loopback that makes a path look long: every chunk waits RTT/2 in each
direction, and a new connection's first bytes wait one RTT more, so the TCP handshake, the TLS
handshake and every HTTP/1.1 or HTTP/2 request round cost what they cost over a real network.

    from servers.relay import Relay
    with Relay("127.0.0.1", server_port, rtt_ms=20) as r:
        r.port        # clients connect to 127.0.0.1:r.port
        r.accepted    # connections accepted so far
        r.rtt_ms = 100   # applies to connections accepted from now on

    python3 -m servers.relay --target 127.0.0.1:8443 --rtt-ms 20 [--port-file F] [--count-file F]

Only latency is modelled: no bandwidth limit, no loss, no congestion window, so a body larger
than the first flight (about 14 KiB on a real path) arrives here one or more RTT sooner than it
would there. The bench serves small files, where the two agree. Each chunk is handed on by a
timer of the event loop, which costs well under a millisecond per hop on an idle machine.
Standard library only.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import signal
import sys
import threading

UP, DOWN = 0, 1  # client to server, server to client


class _Link:
    """One relayed connection: the two transports and the delivery schedule of each direction."""

    def __init__(self, relay, loop):
        self.relay, self.loop = relay, loop
        rtt = relay.rtt_ms / 1000.0
        self.half = rtt / 2
        # Nothing reaches the server before the round trip of the TCP handshake is over.
        self.not_before = loop.time() + rtt
        self.ends = [None, None]  # transport that UP / DOWN traffic is written to
        self.held = []  # actions for the server side before its connection is made
        self.last = [0.0, 0.0]
        self.eof = [False, False]
        self.closed = False

    def later(self, direction, action):
        """Runs action after the one-way delay; actions of one direction keep their order."""
        now = self.loop.time()
        due = (max(now, self.not_before) if direction == UP else now) + self.half
        due = max(due, self.last[direction] + 1e-6)  # timers that tie have no fixed order
        self.last[direction] = due
        self.loop.call_at(due, self._run, direction, action)

    def _run(self, direction, action):
        if self.closed:
            return
        if self.ends[direction] is None:
            self.held.append(action)
            return
        action(self.ends[direction])

    def server_connected(self, transport):
        self.ends[UP] = transport
        held, self.held = self.held, []
        for action in held:
            if not self.closed:
                action(transport)

    def data(self, direction, data):
        self.later(direction, lambda t: t.write(data))

    def end_of_data(self, direction):
        def forward(t):
            self.eof[direction] = True
            if all(self.eof):
                self.close()
            elif t.can_write_eof():
                t.write_eof()

        self.later(direction, forward)

    def lost(self, direction, exc):
        # A reset travels like data; a plain close after both ends finished needs nothing more.
        if exc is not None or not self.eof[direction]:
            self.later(direction, lambda t: self.close(abort=exc is not None))

    def close(self, abort=False):
        if self.closed:
            return
        self.closed = True
        for t in self.ends:
            if t is not None:
                t.abort() if abort else t.close()
        self.relay._links.discard(self)


class _ClientSide(asyncio.Protocol):
    def __init__(self, relay):
        self.relay = relay
        self.link = None

    def connection_made(self, transport):
        loop = asyncio.get_running_loop()
        self.relay.accepted += 1
        if self.relay._on_accept:
            self.relay._on_accept(self.relay.accepted)
        self.link = link = _Link(self.relay, loop)
        link.ends[DOWN] = transport
        self.relay._links.add(link)

        async def connect():
            try:
                t, _ = await loop.create_connection(lambda: _ServerSide(link), *self.relay.target)
            except OSError:
                link.close(abort=True)
                return
            link.server_connected(t)

        loop.create_task(connect())

    def data_received(self, data):
        self.link.data(UP, data)

    def eof_received(self):
        self.link.end_of_data(UP)
        return True  # half-closed: the reply may still come

    def connection_lost(self, exc):
        self.link.lost(UP, exc)


class _ServerSide(asyncio.Protocol):
    def __init__(self, link):
        self.link = link

    def data_received(self, data):
        self.link.data(DOWN, data)

    def eof_received(self):
        self.link.end_of_data(DOWN)
        return True

    def connection_lost(self, exc):
        self.link.lost(DOWN, exc)


class Relay:
    """Forwards loopback connections to (target_host, target_port) with the delays above."""

    def __init__(self, target_host, target_port, *, rtt_ms=0.0, host="127.0.0.1", port=0,
                 on_accept=None):
        self.target = (target_host, int(target_port))
        self.rtt_ms = float(rtt_ms)
        self.host = host
        self._requested_port = int(port)
        self._on_accept = on_accept
        self.accepted = 0
        self.port = None
        self._loop = None
        self._server = None
        self._thread = None
        self._links = set()

    def start(self):
        ready = threading.Event()
        failure = []

        def run():
            loop = asyncio.new_event_loop()
            asyncio.set_event_loop(loop)
            self._loop = loop
            try:
                self._server = loop.run_until_complete(loop.create_server(
                    lambda: _ClientSide(self), self.host, self._requested_port, backlog=512))
                self.port = self._server.sockets[0].getsockname()[1]
            except OSError as e:
                failure.append(e)
                ready.set()
                loop.close()
                return
            ready.set()
            try:
                loop.run_forever()
            finally:
                for link in list(self._links):
                    link.close(abort=True)
                tasks = asyncio.all_tasks(loop)
                for task in tasks:
                    task.cancel()
                loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))
                loop.close()

        self._thread = threading.Thread(target=run, name="relay", daemon=True)
        self._thread.start()
        ready.wait()
        if failure:
            raise failure[0]
        return self

    def stop(self):
        loop, self._loop = self._loop, None
        if loop is None:
            return

        def shut():
            self._server.close()
            loop.stop()

        loop.call_soon_threadsafe(shut)
        self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m servers.relay",
                                 description="Delaying TCP relay on loopback.")
    ap.add_argument("--target", required=True, metavar="HOST:PORT")
    ap.add_argument("--rtt-ms", type=float, default=20.0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", help="write the listening port here once listening")
    ap.add_argument("--count-file", help="rewrite the number of accepted connections here")
    args = ap.parse_args(argv)
    host, _, port = args.target.rpartition(":")

    def write(path, value):
        with open(path + ".tmp", "w", encoding="ascii") as f:
            f.write("%d\n" % value)
        os.replace(path + ".tmp", path)  # readers never see a half-written file

    def count(n):
        if args.count_file:
            write(args.count_file, n)

    relay = Relay(host.strip("[]"), int(port), rtt_ms=args.rtt_ms, host=args.host,
                  port=args.port, on_accept=count).start()
    count(0)
    if args.port_file:
        write(args.port_file, relay.port)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    stop.wait()
    relay.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
