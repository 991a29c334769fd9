"""End-to-end tests of downloads over HTTPS and HTTP/2: certificates and trusted roots, TLS
versions, connections kept for the run, Referer across schemes."""

import os

from download_support import (NOT_FOUND, OK, DownloadCase, Nghttpd, b, get_line, need_tool)


class TLSTest(DownloadCase):

    def tls_server(self, routes=None, cert=None, **options):
        return self.server(routes, tls=cert or self.certs().server, **options)

    def test_https_download(self):
        srv = self.tls_server({"/ov/c/b.yaml": {"body": "b: tls\n"}})
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                base = self.mkdir(host)
                url = srv.url_for("/ov", host=host)
                srv.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                                  url=url, base=base, chart="c", features=["a", "b"],
                                  outcomes=[OK, NOT_FOUND, NOT_FOUND])
                self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: tls\n")
                self.assertIn(srv.connection_info[0].get("tls_version"), ("TLSv1.2", "TLSv1.3"))

    def test_rejected_certificates(self):
        c = self.certs()
        cases = [
            ("self-signed", c.untrusted, {}),
            ("for another host", c.wrong_host, {}),
            ("expired", c.expired, {}),
            ("issuer not trusted", c.server, {"SSL_CERT_FILE": None}),
        ]
        for i, (desc, cert, env) in enumerate(cases):
            with self.subTest(desc):
                srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: 1\n"}}, cert=cert)
                base = self.mkdir("case%d" % i)
                url = srv.url + "/ov"
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"],
                                  outcomes=[lambda u: get_line(u, nocase=["certificate"])])
                self.assertEqual(srv.paths, [])
                self.assertEqual(self.tree(base), [])

    def test_trust_roots_from_directories(self):
        c = self.certs()
        plain_dir = self.mkdir("plain-ca")
        with open(c.ca_cert, "rb") as src, open(os.path.join(plain_dir, "test-ca.pem"), "wb") as f:
            f.write(src.read())
        cases = [
            ("hashed directory", {"SSL_CERT_FILE": "/nonexistent/ca.pem",
                                  "SSL_CERT_DIR": c.ca_dir}),
            ("directory list", {"SSL_CERT_FILE": None,
                                "SSL_CERT_DIR": "/nonexistent:" + c.ca_dir}),
            ("any file name in the directory", {"SSL_CERT_FILE": "/nonexistent/ca.pem",
                                                "SSL_CERT_DIR": plain_dir}),
        ]
        srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: 1\n"}})
        url = srv.url + "/ov"
        for i, (desc, env) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])

    def test_tls12_plain_rsa_key_exchange(self):
        srv = self.tls_server({"/ov/c/a.yaml": {"body": "a: rsa\n"}}, tls_max_version="1.2",
                              ciphers="AES128-GCM-SHA256")
        url = srv.url + "/ov"
        base = self.mkdir("ov")
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                          url=url, base=base, chart="c", features=["a"], outcomes=[OK])
        info = srv.connection_info[0]
        self.assertEqual((info.get("tls_version"), info.get("cipher")),
                         ("TLSv1.2", "AES128-GCM-SHA256"))

    def test_connections_for_the_run(self):
        # Downloads run side by side on a few kept connections to an HTTP/1.1 server; with a
        # window of 1 they go one after another over a single one. The report is the same.
        features = ["a", "b", "c", "d"]
        present = {"d.yaml", "a-b.yaml"}
        names = ["d", "c", "c-d", "b", "b-d", "b-c", "b-c-d", "a", "a-d", "a-c", "a-c-d", "a-b",
                 "a-b-d", "a-b-c", "a-b-c-d"]
        outcomes = [OK if n + ".yaml" in present else NOT_FOUND for n in names]
        routes = {"/ov/c/" + n: {"body": "n: %s\n" % n} for n in present}
        for scheme, srv in (("https", self.tls_server(routes)), ("http", self.server(routes))):
            for window, most in (("1", 1), (None, 6)):
                with self.subTest(scheme=scheme, window=window):
                    srv.reset()
                    base = self.mkdir("%s-%s" % (scheme, window))
                    url = srv.url + "/ov"
                    env = self.env(GET_VALUES_OVERRIDES_PARALLEL=window)
                    self.assertReport(
                        self.gvo(["-d", "-u", url, "-p", base, "-c", "c"] + features, env=env),
                        url=url, base=base, chart="c", features=features, outcomes=outcomes)
                    self.assertEqual(len(srv.requests), 15)
                    self.assertLessEqual(srv.connections, most)
                    self.assertEqual(len({r.connection for r in srv.requests}), srv.connections)

    def test_referer_across_schemes(self):
        tls = self.tls_server()
        plain = self.server()
        cases = [("https to http", tls, plain, False),
                 ("https to https", tls, tls, True),
                 ("http to https", plain, tls, True)]
        for i, (desc, start, dest, referer) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                url = start.url + "/ov"
                start.set_route("/ov/c/a.yaml",
                                {"status": 302, "redirect": dest.url + "/to/%d.yaml" % i})
                dest.set_route("/to/%d.yaml" % i, {"body": "to: %d\n" % i})
                start.reset()
                dest.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"]),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                last = dest.requests[-1]
                self.assertEqual(last.path, "/to/%d.yaml" % i)
                self.assertEqual(last.headers.get("Referer"),
                                 url + "/c/a.yaml" if referer else None)

    def test_http2(self):
        need_tool("nghttpd", "nghttp2-server")
        htdocs = self.mkdir("htdocs")
        self.touch("htdocs", "ov", "c", "b.yaml", content=b"b: h2\n")
        base = self.mkdir("ov")
        c = self.certs()
        with Nghttpd(htdocs, c.server_cert, c.server_key) as h2:
            url = h2.url + "/ov"
            self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"]),
                              url=url, base=base, chart="c", features=["a", "b"],
                              outcomes=[OK, NOT_FOUND, NOT_FOUND])
            self.assertIn("h2", h2.alpn)
            self.assertEqual(sorted(h2.paths), ["/ov/c/a-b.yaml", "/ov/c/a.yaml", "/ov/c/b.yaml"])
            for req in h2.requests:
                self.assertEqual(req["headers"].get("accept-encoding"), "gzip")
        self.assertEqual(self.tree(base), ["c/", "c/b.yaml"])
        self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: h2\n")
