"""The network scenarios of bench/run: whole-process times of get-values-overrides with -d.

    python3 bench/network.py --tool PATH --work DIR SCENARIO...

SCENARIO is one or more of:

  downloads  through the relay (tests/servers/relay.py) at each RTT, for n features (N = 2^n - 1 candidates), with
             two server layouts (none: every candidate answers 404; some: a third of them are on
             the server and one is already in the local tree), against nghttpd (HTTP/2), the
             project's test server (HTTP/1.1) and nginx with and without HTTP/2. In the same run
             `curl --parallel --parallel-max 50` fetches the same URLs: the limit. Every run is
             checked (the lines, the result, the files) before its time counts, and the relay
             counts its connections.
  dead       a server that completes the TLS handshake and never answers, a few candidates,
             one run under a time limit.
  roots      one HTTPS download straight from nghttpd, with the system's root directories read
             and with SSL_CERT_DIR pointing at an empty directory (hyperfine).

Results go to DIR/network.json (bench/table.py prints them), progress to standard error.
Knobs (environment): RTTS ("20 100", ms), FEATURES ("3 5 7"), SERVERS ("nghttpd project
nginx-h2 nginx-h1"), LAYOUTS ("none some"), DOWNLOAD_RUNS (5: most runs per command and point),
DOWNLOAD_BUDGET (1.5: seconds per command and point after which no further run starts),
SEQUENTIAL_ROW (1: also run the tool with a download window of 1), DEAD_FEATURES (2),
DEAD_TIMEOUT (200 s), ROOTS_RUNS (40).

Every client gets the same TLS settings through OPENSSL_CONF: only the P-256 key share, the one
nghttpd accepts, so that no client pays a HelloRetryRequest round trip that another one does
not. The tool trusts the bench CA through SSL_CERT_FILE (the system's root directories are read
as usual), curl through --cacert.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_servers  # noqa: E402
from bench_servers import Relay  # noqa: E402

PARALLEL_ENV = "GET_VALUES_OVERRIDES_PARALLEL"
STALL_SECONDS = 60  # the tool's limit on a reply that sends nothing
CURL_PARALLEL = 50
CURL_POOL = 6  # the connections per host the tool may open to an HTTP/1.1 server
CHART = "c%d"
RUN_TIMEOUT = 300

OPENSSL_CLIENT_CONF = """\
# Clients of the bench offer the P-256 key share only: nghttpd takes no other, and a client
# that offered X25519 first would pay one more round trip for a HelloRetryRequest.
openssl_conf = bench_init
[bench_init]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
Groups = P-256
"""

SERVER_KINDS = {
    # name: (protocol, description)
    "nghttpd": ("h2", "nghttpd, HTTP/2"),
    "project": ("http/1.1", "project's test server, HTTP/1.1"),
    "nginx-h2": ("h2", "nginx, HTTP/2"),
    "nginx-h1": ("http/1.1", "nginx, HTTP/1.1 only"),
}


def say(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    pass


def knob(name, default):
    value = os.environ.get(name)
    return default if value is None or value.strip() == "" else value


# --- candidates and trees -------------------------------------------------------------------
def features(n):
    return ["f%d" % i for i in range(1, n + 1)]


def candidates(feats):
    """Candidate names in the tool's order: k = 1 .. 2^n - 1, the last feature being bit 0."""
    n = len(feats)
    return ["-".join(feats[i] for i in range(n) if k >> (n - 1 - i) & 1) + ".yaml"
            for k in range(1, 1 << n)]


def on_server(layout, k):
    return layout == "some" and k % 3 == 1


def in_local_tree(layout, k):
    return layout == "some" and k == 2


def body_of(name):
    lines = ["# override %s, served by the bench" % name]
    lines += ["key%02d: value of %s %02d" % (i, name, i) for i in range(40)]
    return ("\n".join(lines) + "\n").encode()


def build_htdocs(htdocs, layouts, ns):
    for layout in layouts:
        for n in ns:
            d = os.path.join(htdocs, layout, CHART % n)
            os.makedirs(d, exist_ok=True)
            for k, name in enumerate(candidates(features(n)), 1):
                if on_server(layout, k):
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(body_of(name))


LOCAL_BODY = b"# kept in the local tree\n"


def reset_local(directory, layout, n):
    """The local tree before a run: the chart directory, with the files the layout keeps."""
    chart = os.path.join(directory, CHART % n)
    shutil.rmtree(chart, ignore_errors=True)
    os.makedirs(chart)
    for k, name in enumerate(candidates(features(n)), 1):
        if in_local_tree(layout, k):
            with open(os.path.join(chart, name), "wb") as f:
                f.write(LOCAL_BODY)


def expected_run(base_url, local, layout, n, failure):
    """What a run must print (standard error, standard output) and leave in the chart
    directory ({name: bytes}). failure(url) is the line printed for a candidate the server
    does not have."""
    feats = features(n)
    chart = CHART % n
    err = ["Base URL: " + base_url, "Base path: " + local, "Chart: " + chart,
           "Features: " + " ".join(feats)]
    result, files = [], {}
    for k, name in enumerate(candidates(feats), 1):
        path = "%s/%s/%s" % (local, chart, name)
        err.append("Override candidate: " + path)
        if in_local_tree(layout, k):
            err.append("File found: " + path)
            result.append("--values " + path)
            files[name] = LOCAL_BODY
            continue
        err.append("File not found: " + path)
        url = "%s/%s/%s" % (base_url, chart, name)
        err.append("Trying to download " + url)
        if on_server(layout, k):
            err.append("Successfully downloaded " + name)
            result.append("--values " + path)
            files[name] = body_of(name)
        else:
            err.append(failure(url))
    line = " ".join(result)
    err.append("Resulting override args: " + line)
    return "\n".join(err) + "\n", line + "\n", files


def check_tree(directory, files):
    try:
        present = sorted(os.listdir(directory))
    except FileNotFoundError:
        present = []
    if present != sorted(files):
        extra = sorted(set(present) - set(files))[:3]
        missing = sorted(set(files) - set(present))[:3]
        return "files differ: extra %s, missing %s" % (extra, missing)
    for name, data in files.items():
        with open(os.path.join(directory, name), "rb") as f:
            if f.read() != data:
                return "content of %s differs" % name
    return None


def first_difference(want, got):
    a, b = want.splitlines(), got.splitlines()
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "line %d: expected %r, got %r" % (i + 1, x, y)
    return "expected %d lines, got %d" % (len(a), len(b))


# --- clients ------------------------------------------------------------------------------------
class Setup:
    """Paths and environments shared by all scenarios."""

    def __init__(self, tool, work):
        self.tool = os.path.abspath(tool)
        self.work = os.path.abspath(work)
        self.net = os.path.join(self.work, "net")
        os.makedirs(self.net, exist_ok=True)
        self.certs = bench_servers.make_certs(os.path.join(self.net, "certs"))
        conf = os.path.join(self.net, "openssl-client.cnf")
        with open(conf, "w", encoding="ascii") as f:
            f.write(OPENSSL_CLIENT_CONF)
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and k not in ("SSL_CERT_DIR", "SSL_CERT_FILE", "CURL_CA_BUNDLE", PARALLEL_ENV)}
        env["OPENSSL_CONF"] = conf
        self.curl_env = dict(env)
        self.tool_env = dict(env, SSL_CERT_FILE=self.certs.ca_cert)
        self.tool_w1_env = dict(self.tool_env, **{PARALLEL_ENV: "1"})

    def curl_argv(self, protocol, out_dir, urls, parallel=CURL_PARALLEL):
        return ["curl", "--parallel", "--parallel-max", str(parallel),
                "--http2" if protocol == "h2" else "--http1.1", "--cacert", self.certs.ca_cert,
                "-s", "--output-dir", out_dir, "--remote-name-all",
                "-w", "%{http_code} %{url_effective}\\n", *urls]


class Command:
    """One client at one point: how to prepare, run and check it."""

    def __init__(self, key, argv, env, prepare, check):
        self.key, self.argv, self.env, self.prepare, self.check = key, argv, env, prepare, check
        self.times, self.conns = [], []


def settled(counter):
    """The relay's connection count once no accept is still in flight."""
    last = counter()
    while True:
        time.sleep(0.005)
        now = counter()
        if now == last:
            return now
        last = now


def run_point(commands, counter, max_runs, budget):
    """Runs the commands in turn until each has max_runs runs or has spent its budget; every
    run is checked before its time counts."""
    pending = list(commands)
    while pending:
        for cmd in list(pending):
            cmd.prepare()
            before = settled(counter)
            start = time.perf_counter()
            proc = subprocess.run(cmd.argv, env=cmd.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=RUN_TIMEOUT)
            elapsed = time.perf_counter() - start
            conns = settled(counter) - before
            problem = cmd.check(proc)
            if problem:
                raise BenchError("%s: %s\n  command: %s\n  stderr (end): %s" % (
                    cmd.key, problem, " ".join(cmd.argv[:12]),
                    proc.stderr.decode(errors="replace")[-600:]))
            cmd.times.append(elapsed)
            cmd.conns.append(conns)
            spent = sum(cmd.times)
            if len(cmd.times) >= max_runs or spent + statistics.median(cmd.times) > budget:
                pending.remove(cmd)


def summary(cmd):
    return {"runs": len(cmd.times), "median": statistics.median(cmd.times),
            "min": min(cmd.times), "max": max(cmd.times), "times": cmd.times,
            "conns": cmd.conns}


# --- downloads ------------------------------------------------------------------------------
def relay_round_trips(rtt, rounds=20):
    """Median time of a 1-byte round trip through the relay to a loopback echo server: what one
    request round costs on this machine beyond the modelled RTT."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def echo():
        conn, _ = listener.accept()
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while data := conn.recv(64):
                conn.sendall(data)

    thread = threading.Thread(target=echo, daemon=True)
    thread.start()
    times = []
    with Relay("127.0.0.1", listener.getsockname()[1], rtt_ms=rtt) as relay:
        with socket.create_connection(("127.0.0.1", relay.port)) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(rounds + 1):
                start = time.perf_counter()
                s.sendall(b"x")
                s.recv(64)
                if i:  # the first one includes the connection's extra round trip
                    times.append(time.perf_counter() - start)
    thread.join(timeout=5)
    listener.close()
    return statistics.median(times)


def nghttpd(setup, htdocs):
    """nghttpd serving htdocs (HTTP/2 only; it takes only the P-256 key share), not started."""
    c = setup.certs
    return bench_servers.Nghttpd(htdocs, c.server_cert, c.server_key, max_lifetime=7200,
                                 log_path=os.path.join(setup.net, "nghttpd.log"))


def server_of(kind, setup, htdocs):
    """The server of SERVER_KINDS[kind] serving htdocs, not started."""
    c = setup.certs
    if kind == "nghttpd":
        return nghttpd(setup, htdocs)
    if kind == "project":
        return bench_servers.ProjectServer(htdocs, c.server_cert, c.server_key, setup.net)
    if kind in ("nginx-h2", "nginx-h1"):
        # TLS 1.3 as with the other servers: nginx 1.22 offers it only when told to.
        return bench_servers.Nginx(c.server_cert, c.server_key, root=htdocs,
                                   http2=kind == "nginx-h2", tls_protocols="TLSv1.2 TLSv1.3")
    raise BenchError("unknown server " + kind)


def downloads(setup, results):
    rtts = [float(x) for x in knob("RTTS", "20 100").split()]
    ns = [int(x) for x in knob("FEATURES", "3 5 7").split()]
    kinds = knob("SERVERS", "nghttpd project nginx-h2 nginx-h1").split()
    layouts = knob("LAYOUTS", "none some").split()
    max_runs = int(knob("DOWNLOAD_RUNS", "5"))
    budget = float(knob("DOWNLOAD_BUDGET", "1.5"))
    sequential_row = knob("SEQUENTIAL_ROW", "1") == "1"
    for kind in kinds:
        if kind not in SERVER_KINDS:
            raise BenchError("SERVERS: unknown server %r (known: %s)" % (kind, " ".join(SERVER_KINDS)))

    htdocs = os.path.join(setup.net, "htdocs")
    build_htdocs(htdocs, layouts, ns)
    local = os.path.join(setup.net, "local")
    out_dir = os.path.join(setup.net, "curl-out")
    points = results.setdefault("downloads", [])

    calibration = results.setdefault("relay_round_trip", {})
    for rtt in rtts:
        calibration["%g" % rtt] = relay_round_trips(rtt)

    for kind in kinds:
        protocol, description = SERVER_KINDS[kind]
        with server_of(kind, setup, htdocs) as server, Relay("127.0.0.1", server.port) as relay:
            counter = lambda: relay.accepted  # noqa: E731
            for rtt in rtts:
                relay.rtt_ms = rtt
                for n in ns:
                    for layout in layouts:
                        say("downloads: %s, RTT %g ms, n = %d, %s" % (kind, rtt, n, layout))
                        point = download_point(setup, kind, protocol, relay.port, counter,
                                               rtt, n, layout, local, out_dir, max_runs,
                                               budget, sequential_row)
                        point["description"] = description
                        points.append(point)
            if kind == "nghttpd":
                results["nghttpd_connections_logged"] = server.connections
                results["relay_connections_nghttpd"] = relay.accepted


def download_point(setup, kind, protocol, port, counter, rtt, n, layout, local, out_dir,
                   max_runs, budget, sequential_row):
    base_url = "https://127.0.0.1:%d/%s" % (port, layout)
    chart = CHART % n
    failure = lambda url: "failed to download %s: 404 Not Found" % url  # noqa: E731
    want_err, want_out, want_files = expected_run(base_url, local, layout, n, failure)
    chart_dir = os.path.join(local, chart)

    def check_tool(proc):
        err, out = proc.stderr.decode(errors="replace"), proc.stdout.decode(errors="replace")
        if proc.returncode != 0:
            return "exit status %d" % proc.returncode
        if err != want_err:
            return "standard error: " + first_difference(want_err, err)
        if out != want_out:
            return "standard output: expected %r, got %r" % (want_out[:200], out[:200])
        return check_tree(chart_dir, want_files)

    feats = features(n)
    names = candidates(feats)
    missing = [(k, name) for k, name in enumerate(names, 1) if not in_local_tree(layout, k)]
    urls = ["%s/%s/%s" % (base_url, chart, name) for _, name in missing]
    want_codes = sorted("%d %s" % (200 if on_server(layout, k) else 404, u)
                        for (k, _), u in zip(missing, urls))
    curl_files = {name: body_of(name) for k, name in missing if on_server(layout, k)}

    def prepare_curl():
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)

    def check_curl(proc):
        codes = sorted(proc.stdout.decode(errors="replace").splitlines())
        if codes != want_codes:
            bad = sorted(set(codes) ^ set(want_codes))[:3]
            return "status codes differ: %s" % bad
        # curl keeps the bodies of the 404 replies too; only the files of the 200s are compared.
        for name, data in curl_files.items():
            try:
                with open(os.path.join(out_dir, name), "rb") as f:
                    if f.read() != data:
                        return "content of %s differs" % name
            except FileNotFoundError:
                return "%s not stored" % name
        return None

    tool_argv = [setup.tool, "-d", "-u", base_url, "-p", local, "-c", chart, *feats]
    reset = lambda: reset_local(local, layout, n)  # noqa: E731
    commands = [Command("tool", tool_argv, setup.tool_env, reset, check_tool)]
    if sequential_row:
        commands.append(Command("tool_w1", tool_argv, setup.tool_w1_env, reset, check_tool))
    commands.append(Command("curl", setup.curl_argv(protocol, out_dir, urls), setup.curl_env,
                            prepare_curl, check_curl))
    if protocol == "http/1.1":
        # HTTP/1.1 has one request in flight per connection, so curl's 50 connections set a
        # limit that a pool of CURL_POOL cannot reach; curl held to that pool shows what can.
        commands.append(Command("curl_pool", setup.curl_argv(protocol, out_dir, urls, CURL_POOL),
                                setup.curl_env, prepare_curl, check_curl))
    run_point(commands, counter, max_runs, budget)
    return {"server": kind, "protocol": protocol, "rtt_ms": rtt, "n": n, "candidates": len(names),
            "downloads": len(missing), "found_on_server": len(curl_files), "layout": layout,
            "results": {c.key: summary(c) for c in commands}}


# --- the dead server --------------------------------------------------------------------------
def dead(setup, results):
    n = int(knob("DEAD_FEATURES", "2"))
    limit = float(knob("DEAD_TIMEOUT", "200"))
    local = os.path.join(setup.net, "dead-local")
    c = setup.certs
    with bench_servers.DeadServer(c.server_cert, c.server_key) as server:
        base_url = "https://127.0.0.1:%d/none" % server.port
        chart = CHART % n
        feats = features(n)
        say("dead server: n = %d (%d candidates), one run, stopped after %g s" % (
            n, (1 << n) - 1, limit))
        reset_local(local, "none", n)
        argv = [setup.tool, "-d", "-u", base_url, "-p", local, "-c", chart, *feats]
        start = time.perf_counter()
        timed_out = False
        try:
            proc = subprocess.run(argv, env=setup.tool_env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
        elapsed = time.perf_counter() - start
        entry = {"n": n, "candidates": (1 << n) - 1, "seconds": elapsed, "timed_out": timed_out,
                 "timeout": limit, "stall_limit": STALL_SECONDS, "connections": server.accepted,
                 "command": "%s -d -u https://127.0.0.1:PORT/none -p LOCAL -c %s %s" % (
                     os.path.basename(setup.tool), chart, " ".join(feats))}
        if not timed_out:
            # Each candidate fails with the client's own line; only its form is fixed here.
            err = proc.stderr.decode(errors="replace")
            want_err, want_out, _ = expected_run(base_url, local, "none", n,
                                                 lambda url: "Get \"%s\": " % url)
            got = [line if not line.startswith("Get \"") else line[:line.index("\": ") + 3]
                   for line in err.splitlines()]
            if got != want_err.splitlines() or proc.stdout != b"\n":
                raise BenchError("dead server: unexpected output: " + first_difference(
                    want_err, "\n".join(got) + "\n") + "\n" + err[-600:])
            entry["failure_line"] = next(
                (line for line in err.splitlines() if line.startswith("Get \"")), "")
        results["dead"] = entry


# --- the trusted roots ------------------------------------------------------------------------
def roots(setup, results):
    runs = knob("ROOTS_RUNS", "40")
    htdocs = os.path.join(setup.net, "htdocs-roots")
    build_htdocs(htdocs, ["some"], [1])  # one candidate, f1.yaml, on the server
    empty = os.path.join(setup.net, "empty-cert-dir")
    os.makedirs(empty, exist_ok=True)
    local = os.path.join(setup.net, "roots-local")
    chart_dir = os.path.join(local, CHART % 1)
    with nghttpd(setup, htdocs) as h2:
        url = "https://127.0.0.1:%d/some" % h2.port
        tool = [setup.tool, "-d", "-u", url, "-p", local, "-c", CHART % 1, "f1"]
        variants = [("system_dirs", ["env", "-u", "SSL_CERT_DIR", *tool]),
                    ("empty_cert_dir", ["env", "SSL_CERT_DIR=" + empty, *tool])]
        want_err, want_out, want_files = expected_run(url, local, "some", 1, None)
        for key, argv in variants:
            shutil.rmtree(chart_dir, ignore_errors=True)
            proc = subprocess.run(argv, env=setup.tool_env, capture_output=True)
            err = proc.stderr.decode(errors="replace")
            problem = None
            if err != want_err:
                problem = "standard error: " + first_difference(want_err, err)
            elif proc.stdout.decode(errors="replace") != want_out:
                problem = "standard output %r" % proc.stdout[:200]
            else:
                problem = check_tree(chart_dir, want_files)
            if problem:
                raise BenchError("roots (%s): %s\n%s" % (key, problem, err[-600:]))
        say("roots: one download from nghttpd, %s runs each (hyperfine)" % runs)
        json_path = os.path.join(setup.net, "roots.json")
        cmd = ["hyperfine", "-N", "--style", "basic", "--warmup", "3", "--runs", runs,
               "--prepare", "rm -rf " + chart_dir, "--export-json", json_path]
        for key, argv in variants:
            cmd += ["-n", key, " ".join(argv)]
        proc = subprocess.run(cmd, env=setup.tool_env, capture_output=True, text=True)
        if proc.returncode != 0:
            raise BenchError("hyperfine failed:\n" + proc.stdout[-1500:] + proc.stderr[-1500:])
        with open(json_path, encoding="utf-8") as f:
            data = json.load(f)
        results["roots"] = {
            r["command"]: {k: r[k] for k in ("mean", "stddev", "median", "min", "max")}
            for r in data["results"]}
        results["roots"]["cert_dir_entries"] = len(os.listdir("/etc/ssl/certs")) \
            if os.path.isdir("/etc/ssl/certs") else 0


def versions():
    def first_line(argv):
        try:
            p = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            return (p.stdout or p.stderr).splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"

    return {"curl": first_line(["curl", "--version"]),
            "nghttpd": first_line([bench_servers.nghttpd_path() or "nghttpd", "--version"]),
            "nginx": first_line([bench_servers.nginx_path() or "nginx", "-v"]),
            "python": sys.version.split()[0]}


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 bench/network.py")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("scenarios", nargs="+", choices=["downloads", "dead", "roots"])
    args = ap.parse_args(argv)
    setup = Setup(args.tool, args.work)
    path = os.path.join(setup.work, "network.json")
    results = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            results = json.load(f)
    results["versions"] = versions()
    results["curl_parallel"] = CURL_PARALLEL
    results["curl_pool"] = CURL_POOL
    results["parallel_env"] = PARALLEL_ENV
    try:
        for name in args.scenarios:
            {"downloads": downloads, "dead": dead, "roots": roots}[name](setup, results)
    except BenchError as e:
        say("bench/network.py: %s" % e)
        return 1
    finally:
        with open(path, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
