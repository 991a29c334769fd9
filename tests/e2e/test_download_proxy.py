"""End-to-end tests of downloads through proxies from the environment, and of credentials in the
base URL: where they are sent across redirects, and that they are never shown."""

import base64
import os

from download_support import (NOT_FOUND, OK, DownloadCase, ForwardProxy, b, get_line, quote,
                              unused_port)


SECRET = "s3cr3t"


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


class ProxyTest(DownloadCase):
    """Proxies come from the environment; far.invalid resolves nowhere but through the proxy."""

    def setUp(self):
        super().setUp()
        self.origin = self.server({"/ov/c/a.yaml": {"body": "via: proxy\n"}})
        self.proxy = self.start_proxy(self.origin)
        self.url = "http://far.invalid:%d/ov" % self.origin.port
        self.dead = "http://127.0.0.1:%d" % unused_port()

    def start_proxy(self, origin, **options):
        proxy = ForwardProxy(host_map={"far.invalid": "127.0.0.1:%d" % origin.port}, **options)
        proxy.start()
        self.addCleanup(proxy.stop)
        return proxy

    def fetch(self, env, outcome, url=None):
        url = url or self.url
        base = self.mkdir("case%d" % self.case_no)
        self.case_no += 1
        self.origin.reset()
        self.proxy.reset()
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                   env=self.env(**env)),
                          url=url, base=base, chart="c", features=["a"], outcomes=[outcome])
        return base

    case_no = 0

    def test_proxy_used(self):
        p = self.proxy.url
        cases = [
            {"HTTP_PROXY": p},
            {"http_proxy": p},
            {"HTTP_PROXY": p, "http_proxy": self.dead},
            {"HTTP_PROXY": p, "HTTPS_PROXY": self.dead},
            {"HTTP_PROXY": p, "NO_PROXY": ".far.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid:1"},
            {"HTTP_PROXY": p, "NO_PROXY": "10.0.0.0/8,127.0.0.1"},
            {"HTTP_PROXY": p, "NO_PROXY": "nearly.far.invalid,ar.invalid"},
        ]
        for env in cases:
            with self.subTest(env=env):
                base = self.fetch(env, OK)
                self.assertEqual(self.proxy.request_lines,
                                 ["GET %s/c/a.yaml HTTP/1.1" % self.url])
                self.assertEqual(self.origin.paths, ["/ov/c/a.yaml"])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"via: proxy\n")

    def test_proxy_not_used(self):
        p = self.proxy.url
        port = self.origin.port
        cases = [
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid"},
            {"HTTP_PROXY": p, "no_proxy": "far.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "*"},
            {"HTTP_PROXY": p, "NO_PROXY": "invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": ".invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "*.invalid"},
            {"HTTP_PROXY": p, "NO_PROXY": "far.invalid:%d" % port},
            {"HTTP_PROXY": p, "NO_PROXY": "other.example, far.invalid"},
            {"HTTPS_PROXY": p},
        ]
        for env in cases:
            with self.subTest(env=env):
                base = self.fetch(env, lambda u: get_line(u))
                self.assertEqual(self.proxy.connections, 0)
                self.assertEqual(self.origin.paths, [])
                self.assertEqual(self.tree(base), [])

    def test_loopback_never_proxied(self):
        env = {"HTTP_PROXY": self.proxy.url, "HTTPS_PROXY": self.proxy.url}
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                self.fetch(env, OK, url=self.origin.url_for("/ov", host=host))
                self.assertEqual(self.proxy.connections, 0)
                self.assertEqual(self.origin.paths, ["/ov/c/a.yaml"])

    def test_cgi_environment(self):
        self.fetch({"HTTP_PROXY": self.proxy.url, "REQUEST_METHOD": "GET"},
                   lambda u: get_line(u, contains=["CGI"]))
        self.assertEqual(self.proxy.connections, 0)

    def test_https_through_a_tunnel(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "via: tunnel\n"}}, tls=self.far_cert())
        proxy = self.start_proxy(origin)
        url = "https://far.invalid:%d/ov" % origin.port
        p = proxy.url
        cases = [
            {"HTTPS_PROXY": p},
            {"https_proxy": p},
            {"HTTPS_PROXY": p, "HTTP_PROXY": p, "REQUEST_METHOD": "GET"},
        ]
        for i, env in enumerate(cases):
            with self.subTest(env=env):
                base = self.mkdir("tunnel%d" % i)
                origin.reset()
                proxy.reset()
                self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                           env=self.env(**env)),
                                  url=url, base=base, chart="c", features=["a"], outcomes=[OK])
                self.assertEqual(proxy.request_lines,
                                 ["CONNECT far.invalid:%d HTTP/1.1" % origin.port])
                self.assertEqual(origin.paths, ["/ov/c/a.yaml"])
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"via: tunnel\n")

    def test_tunnel_refused(self):
        origin = self.server({"/ov/c/a.yaml": {"body": "a: 1\n"}}, tls=self.far_cert())
        proxy = self.start_proxy(origin, connect_status=403)
        url = "https://far.invalid:%d/ov" % origin.port
        base = self.mkdir("refused")
        self.assertReport(self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"],
                                   env=self.env(HTTPS_PROXY=proxy.url)),
                          url=url, base=base, chart="c", features=["a"],
                          outcomes=[lambda u: get_line(u)])
        self.assertEqual(proxy.request_lines, ["CONNECT far.invalid:%d HTTP/1.1" % origin.port])
        self.assertEqual(origin.paths, [])
        self.assertEqual(self.tree(base), [])


class CredentialsTest(DownloadCase):

    def test_password_is_masked(self):
        srv = self.server({"/ov/c/b.yaml": {"auth": "user:" + SECRET, "body": "b: 1\n"}})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, srv.port)
        shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a", "b"])
        self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                          features=["a", "b"], outcomes=[OK, NOT_FOUND, NOT_FOUND])
        self.assertNoSecret(outcome, SECRET)
        self.assertEqual(len(srv.requests), 3)
        for req in srv.requests:
            self.assertEqual(req.headers.get("Authorization"), basic("user:" + SECRET), req.path)
        self.assertEqual(self.read(os.path.join(base, "c", "b.yaml")), b"b: 1\n")

    def test_password_masked_in_error_lines(self):
        closed = unused_port()
        cases = [
            ("connection refused", "http://user:%s@127.0.0.1:%d/ov" % (SECRET, closed),
             "http://user:***@127.0.0.1:%d/ov" % closed, lambda u: get_line(u)),
            ("unparsable URL", "http://user:%s@127.0.0.1:%d/%%zz" % (SECRET, closed),
             "http://user:***@127.0.0.1:%d/%%zz" % closed,
             lambda u: b"parse " + quote(u) + b': invalid URL escape "%zz"'),
        ]
        for i, (desc, url, shown, line) in enumerate(cases):
            with self.subTest(desc):
                base = self.mkdir("case%d" % i)
                outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
                self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                                  features=["a"], outcomes=[line])
                self.assertNoSecret(outcome, SECRET)

    def test_no_authorization_after_redirect_to_another_host(self):
        other = self.server({"/x/a.yaml": {"body": "a: other\n"}})
        first = self.server({"/ov/c/a.yaml": {
            "auth": "user:" + SECRET, "status": 302,
            "redirect": other.url_for("/x/a.yaml", host="localhost")}})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, first.port)
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
        self.assertReport(outcome, url=url, shown_url="http://user:***@127.0.0.1:%d/ov"
                          % first.port, base=base, chart="c", features=["a"], outcomes=[OK])
        self.assertNoSecret(outcome, SECRET)
        self.assertEqual(first.requests[0].headers.get("Authorization"), basic("user:" + SECRET))
        self.assertEqual(other.paths, ["/x/a.yaml"])
        self.assertNotIn("Authorization", other.requests[0].headers)
        self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"a: other\n")


    def test_credentials_on_redirects(self):
        """The password of the URL goes only to its own scheme, host and port."""
        servers = {"plain": self.server(), "other": self.server()}   # one host, two ports

        def server(name):
            if name == "both" and name not in servers:
                # https and plain http on one port: URLs that differ in the scheme alone.
                servers[name] = self.server(tls=self.certs().server, also_plain=True)
            return servers[name]

        cases = [
            # description, (server, scheme, host) of the URL, the same of the redirect target
            # (None: as in the URL), whether the target receives the password
            ("same origin", ("plain", "http", "127.0.0.1"), ("plain", None, None), True),
            ("host in other letters", ("plain", "http", "LocalHost"),
             ("plain", None, "localHOST"), True),
            ("same host, another port", ("plain", "http", "127.0.0.1"), ("other", None, None),
             False),
            ("another host, same port", ("plain", "http", "127.0.0.1"),
             ("plain", None, "localhost"), False),
            ("https to http, same host and port", ("both", "https", "127.0.0.1"),
             ("both", "http", None), False),
            ("http to https, same host and port", ("both", "http", "127.0.0.1"),
             ("both", "https", None), False),
            ("https, same origin", ("both", "https", "127.0.0.1"), ("both", None, None), True),
        ]
        for i, (desc, (name, scheme, host), (to_name, to_scheme, to_host), sent) in \
                enumerate(cases):
            with self.subTest(desc):
                first, dest = server(name), server(to_name)
                for srv in servers.values():
                    srv.reset()
                final = "/to/%d.yaml" % i
                location = dest.url_for(final, host=to_host or host, scheme=to_scheme or scheme)
                first.set_route("/ov/c/a.yaml", {"auth": "user:" + SECRET, "status": 302,
                                                 "redirect": location})
                dest.set_route(final, {"body": "to: %d\n" % i})
                url = first.url_for("/ov", host=host, scheme=scheme).replace(
                    "://", "://user:%s@" % SECRET)
                shown = url.replace(SECRET, "***")
                base = self.mkdir("case%d" % i)
                outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
                self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                                  features=["a"], outcomes=[OK])
                self.assertNoSecret(outcome, SECRET)
                self.assertEqual(self.read(os.path.join(base, "c", "a.yaml")), b"to: %d\n" % i)
                self.assertEqual(first.requests[0].headers.get("Authorization"),
                                 basic("user:" + SECRET))
                landed = [r for srv in servers.values() for r in srv.requests if r.path == final]
                self.assertEqual(len(landed), 1, "one request reaches the redirect target")
                self.assertEqual(landed[0].headers.get("Authorization"),
                                 basic("user:" + SECRET) if sent else None)
                self.assertNoSecretSent(servers.values(), first)

    def test_unparsable_location_with_a_password(self):
        loc_secret = "l0cs3cr3t"
        srv = self.server()
        location = "http://x:%s@127.0.0.1:%d/%%zz" % (loc_secret, srv.port)
        shown_location = quote("http://x:***@127.0.0.1:%d/%%zz" % srv.port)
        srv.set_route("/ov/c/a.yaml", {"auth": "user:" + SECRET, "status": 302,
                                       "redirect": location})
        url = "http://user:%s@127.0.0.1:%d/ov" % (SECRET, srv.port)
        shown = "http://user:***@127.0.0.1:%d/ov" % srv.port
        line = (b"Get " + quote(shown + "/c/a.yaml") + b": failed to parse Location header "
                + shown_location + b": parse " + shown_location + b': invalid URL escape "%zz"')
        base = self.mkdir("ov")
        outcome = self.gvo(["-d", "-u", url, "-p", base, "-c", "c", "a"])
        self.assertReport(outcome, url=url, shown_url=shown, base=base, chart="c",
                          features=["a"], outcomes=[line])
        self.assertNoSecret(outcome, SECRET)
        self.assertNoSecret(outcome, loc_secret)
        self.assertEqual(srv.paths, ["/ov/c/a.yaml"], "the Location is not followed")
        self.assertEqual(self.tree(base), [])

    def assertNoSecretSent(self, servers, origin):
        """The password is sent as Authorization to origin only, and nowhere else in any form."""
        encoded = base64.b64encode(("user:" + SECRET).encode()).decode()
        for srv in servers:
            for req in srv.requests:
                for name, value in req.headers.pairs():
                    if srv is origin and name.lower() == "authorization":
                        continue
                    self.assertNotIn(SECRET, value, "%s: %s" % (req.path, name))
                    self.assertNotIn(encoded, value, "%s: %s" % (req.path, name))
                self.assertNotIn(SECRET, req.path)
