"""Loopback servers for the end-to-end tests (Python stdlib only).

- http_server.TestServer: scripted HTTP/1.1 origin, optionally TLS; records
  requests and counts connections. Also `python3 -m servers.http_server`.
- proxy.ForwardProxy: recording forward proxy (absolute-form and CONNECT).
- nghttpd.Nghttpd: HTTP/2 over TLS with Debian's nghttpd, serving a directory.
- relay.Relay: a TCP relay that delays every chunk, so that loopback has round trips.
- certs.make_certs: test CA, server, untrusted, wrong-host and expired certs.

Each module's docstring documents its API. Submodules are imported on demand;
importing this package has no side effects.
"""
