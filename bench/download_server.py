"""The loopback HTTPS server of the download benchmark: testservers.http_server with TCP_NODELAY.

    python3 bench/download_server.py --routes F --port-file F --log F --cert C --key K \\
        --connect-delay-ms 20 --request-delay-ms 5 [--max-lifetime S]

Takes exactly the options of `python3 -m testservers.http_server`. The one difference: every
accepted connection gets TCP_NODELAY. That server writes a reply's head and body with two
separate writes; with Nagle's algorithm on, the body then waits for the client's delayed ACK,
about 40 ms per request on Linux. Real servers send with TCP_NODELAY (nginx and Go do by
default), so without this the benchmark would measure that artefact rather than the client, and
the injected connect and request delays would be lost in it.
"""

from __future__ import annotations

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from testservers import http_server  # noqa: E402


def _with_nodelay(accepted):
    def hook(self, sock, addr):
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass  # the connection may already be gone; the server copes with that itself
        return accepted(self, sock, addr)

    return hook


if __name__ == "__main__":
    base = http_server.LoopbackServer
    if not hasattr(base, "_accepted"):
        sys.exit("download_server.py: testservers.http_server no longer has the accept hook")
    base._accepted = _with_nodelay(base._accepted)
    http_server.main()
