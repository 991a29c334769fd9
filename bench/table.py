"""Prints the table of bench/run from its work directory (hyperfine JSON, results.env and
network.json); scenarios that did not run are left out.

    python3 bench/table.py WORKDIR

Ratios are get-values-overrides' figure divided by the baseline's (the floor, or curl for
downloads), so below 1 means faster than the baseline. Each target is checked against the
figures of this same run.
"""

from __future__ import annotations

import json
import os
import sys

STARTUP_TARGET = 1.5  # times the floor
WALK_TARGET = 1.05  # times the tight floor
FLAT_SLACK = 1.10  # peak memory may grow by 10% from 20 to 26 features and still count as flat
H2_TARGET = 1.3  # times curl --parallel, with one connection
H1_TARGET = 2.0  # times curl --parallel, with at most H1_CONNECTIONS connections
H1_CONNECTIONS = 6
DEAD_SLACK = 1.0  # seconds beyond one stall limit
ROOTS_TARGET = 1.3  # times the run without the system's root directories

LAYOUTS = {"none": "all 404", "some": "some present"}


def load_env(path):
    env = {}
    if not os.path.exists(path):
        return env
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = value
    return env


def load_runs(workdir, name):
    path = os.path.join(workdir, name)
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def load_json(workdir, name):
    path = os.path.join(workdir, name)
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def unit(value):
    """The scale and name of the unit a figure of this size is shown in."""
    if value >= 1.0:
        return 1.0, "s", 2
    if value >= 0.01:
        return 1e3, "ms", 1
    return 1e3, "ms", 3


def seconds(value, like=None):
    scale, name, digits = unit(value if like is None else like)
    return "%.*f %s" % (digits, value * scale, name)


def timing(run):
    if not run:
        return "–"
    if run.get("stddev") is None:
        return seconds(run["mean"])
    scale, name, digits = unit(run["mean"])
    return "%.*f ± %.*f %s" % (digits, run["mean"] * scale, digits, run["stddev"] * scale, name)


def ratio(a, b):
    return "%.2f×" % (a / b) if a is not None and b else "–"


def mean(run):
    return run["mean"] if run else None


def kib(env, key):
    value = env.get(key)
    return int(value) if value else None


def verdict(ok, text):
    return ("**met** " if ok else "**not met** ") + text


def span(values):
    lo, hi = min(values), max(values)
    return str(lo) if lo == hi else "%d–%d" % (lo, hi)


def download_cell(r):
    conns = span(r["conns"])
    return "%s · %s conn%s · %d run%s" % (
        seconds(r["median"]), conns, "" if conns == "1" else "s", r["runs"],
        "" if r["runs"] == 1 else "s")


def main(workdir):
    env = load_env(os.path.join(workdir, "results.env"))
    s1 = load_runs(workdir, "s1.json")
    s2 = load_runs(workdir, "s2.json")
    s2.update(load_runs(workdir, "s2-shell.json"))
    net = load_json(workdir, "network.json")

    rows = []

    def row(scenario, measure, tool, floor="–", xfloor="–", shell="–", xshell="–", target=""):
        rows.append([scenario, measure, tool, floor, xfloor, shell, xshell, target])

    # Start-up.
    if s1:
        t, f, sh = mean(s1.get("tool")), mean(s1.get("floor")), mean(s1.get("shell"))
        row("1 start-up: 3 features, 7 present", "mean time", timing(s1.get("tool")),
            timing(s1.get("floor")), ratio(t, f), timing(s1.get("shell")), ratio(t, sh),
            verdict(t / f <= STARTUP_TARGET, "≤ %.1f× floor" % STARTUP_TARGET))
        if "shared_libstdcxx" in s1:
            u = mean(s1["shared_libstdcxx"])
            row("1 same, libstdc++ and libgcc shared (comparison build)", "mean time",
                timing(s1["shared_libstdcxx"]), timing(s1.get("floor")), ratio(u, f),
                timing(s1.get("shell")), ratio(u, sh), "static linking saves %s" % seconds(u - t))
        if "relr" in s1:
            u = mean(s1["relr"])
            row("1 same, packed relative relocations (comparison build)", "mean time",
                timing(s1["relr"]), timing(s1.get("floor")), ratio(u, f),
                timing(s1.get("shell")), ratio(u, sh), "")
        lt, lf = int(env["ld_cycles_tool"]), int(env["ld_cycles_floor"])
        row("1 dynamic loader", "cycles (least of 30)", "{:,}".format(lt), "{:,}".format(lf),
            ratio(lt, lf), "", "",
            "%s relative relocations; shared libstdc++: {:,}".format(int(env["ld_cycles_shared"]))
            % env.get("relocs_tool", "?")
            + ("; packed: {:,}".format(int(env["ld_cycles_relr"]))
               if "ld_cycles_relr" in env else ""))
        row("1 objects mapped at start", "libraries", env["libs_tool"] or "–",
            env["libs_floor"] or "–", "", "", "",
            verdict(env["curl_loaded"] == "no", "libcurl not loaded without a download")
            + "; shared build maps " + env["libs_shared"])

    # The walk, against the tight floor: medians, as the target is tight.
    if s2.get("tool"):
        t, f = s2["tool"]["median"], s2["floor"]["median"]
        sh = mean(s2.get("shell"))
        row("2 walk: 2^20 − 1 candidates, none present", "median (mean ± σ)",
            "%s (%s)" % (seconds(t), timing(s2["tool"])),
            "%s (%s)" % (seconds(f), timing(s2["floor"])), ratio(t, f),
            timing(s2.get("shell")), ratio(t, sh),
            verdict(t / f <= WALK_TARGET, "≤ %.2f× the tight floor" % WALK_TARGET))
        tu, fu = s2["tool"].get("user"), s2["floor"].get("user")
        ts, fs = s2["tool"].get("system"), s2["floor"].get("system")
        if tu is not None and fu is not None:
            row("2 same, CPU time", "user / system (mean)", "%s / %s" % (seconds(tu), seconds(ts)),
                "%s / %s" % (seconds(fu), seconds(fs)), ratio(tu + ts, fu + fs), "", "",
                "the floor: 2 writes and 1 stat per candidate, paths built incrementally")

    # Memory.
    if kib(env, "rss_tool_3") is not None:
        for n, key in (("3", "3"), ("20", "20"), (env.get("big_features"), "big")):
            if n is None or kib(env, "rss_tool_" + key) is None:
                continue
            rt, rf = kib(env, "rss_tool_" + key), kib(env, "rss_floor_" + key)
            row("3 peak memory at %s features" % n, "max RSS", "%d KiB" % rt, "%d KiB" % rf,
                ratio(rt, rf), "", "", "wall %s / %s" % (env.get("wall_tool_" + key),
                                                         env.get("wall_floor_" + key)))
        r3, r20, rbig = kib(env, "rss_tool_3"), kib(env, "rss_tool_20"), kib(env, "rss_tool_big")
        top = rbig if rbig is not None else r20
        row("3 memory growth with features", "max RSS ratio",
            "%s→%s→%s features: %.2f×" % ("3", "20", env.get("big_features", "20"), top / r3),
            "", "", "", "",
            verdict(rbig is None or rbig <= r20 * FLAT_SLACK, "flat (within 10%)"))

    # Downloads through the relay, against curl --parallel.
    window = net.get("parallel_env", "GET_VALUES_OVERRIDES_PARALLEL")
    rounds = net.get("relay_round_trip")
    if rounds and net.get("downloads"):
        row("4 the relay: one round trip of 1 byte to an echo server", "median of 20",
            "; ".join("RTT %s ms: %s" % (rtt, seconds(t)) for rtt, t in rounds.items()),
            "", "", "", "", "what a request round costs here beyond the modelled RTT")
    if "nghttpd_connections_logged" in net:
        a, b = net["relay_connections_nghttpd"], net["nghttpd_connections_logged"]
        row("4 connections counted by the relay, against nghttpd's own log", "count",
            "relay: %d" % a, "nghttpd: %d" % b, "", "", "",
            "agree" if a == b else "**differ**")
    for p in net.get("downloads", []):
        res = p["results"]
        curl = res["curl"]
        h2 = p["protocol"] == "h2"
        where = "4 %s, RTT %g ms, n = %d (%d candidates, %d fetched), %s" % (
            p["description"], p["rtt_ms"], p["n"], p["candidates"], p["downloads"],
            LAYOUTS.get(p["layout"], p["layout"]))
        limit = "%s (curl --%s)" % (download_cell(curl), "http2" if h2 else "http1.1")
        for key, label in (("tool", ""), ("tool_w1", " · %s=1" % window)):
            if key not in res:
                continue
            r = res[key]
            x = r["median"] / curl["median"]
            if key == "tool_w1":
                target = "sequential mode: no target"
            elif h2:
                target = verdict(x <= H2_TARGET and max(r["conns"]) == 1,
                                 "≤ %.1f× curl, 1 connection" % H2_TARGET)
            else:
                target = verdict(x <= H1_TARGET and max(r["conns"]) <= H1_CONNECTIONS,
                                 "≤ %.0f× curl, ≤ %d connections" % (H1_TARGET, H1_CONNECTIONS))
                pool = res.get("curl_pool")
                if pool:
                    target += "; curl --parallel-max %d: %s, tool %.2f×" % (
                        net.get("curl_pool", H1_CONNECTIONS), download_cell(pool),
                        r["median"] / pool["median"])
            row(where + label, "median", download_cell(r), limit, "%.2f×" % x, "", "", target)

    dead = net.get("dead")
    if dead:
        limit = dead["stall_limit"] + DEAD_SLACK
        if dead["timed_out"]:
            shown = "> %s (stopped at the time limit)" % seconds(dead["timeout"])
        else:
            shown = seconds(dead["seconds"])
        row("5 dead server (accepts, never answers): n = %d (%d candidates); ONE run, stopped "
            "after %s" % (dead["n"], dead["candidates"], seconds(dead["timeout"])),
            "wall time", "%s · %d conn%s" % (shown, dead["connections"],
                                              "" if dead["connections"] == 1 else "s"),
            "%s (stall limit + 1 s)" % seconds(limit), ratio(dead["seconds"], limit), "", "",
            verdict(not dead["timed_out"] and dead["seconds"] <= limit,
                    "within one stall limit plus a second"))

    roots = net.get("roots")
    if roots:
        a, b = roots["system_dirs"], roots["empty_cert_dir"]
        row("6 trusted roots: one HTTPS download from nghttpd (%d entries in /etc/ssl/certs)"
            % roots.get("cert_dir_entries", 0), "median (mean ± σ)",
            "%s (%s), root directories read" % (seconds(a["median"]), timing(a)),
            "%s (%s), SSL_CERT_DIR empty" % (seconds(b["median"]), timing(b)),
            ratio(a["median"], b["median"]), "", "",
            verdict(a["median"] / b["median"] <= ROOTS_TARGET,
                    "≤ %.1f× the run without root directories" % ROOTS_TARGET)
            if roots.get("cert_dir_entries") else
            "void: no system roots installed (Debian package ca-certificates)")

    head = ["Scenario", "Measure", "get-values-overrides", "floor / limit", "× floor / limit",
            "shell loop", "× shell loop", "Target / note"]
    print("Machine: %s; load average %s at the start, %s at the end; revision %s; %s." % (
        env.get("machine", "?"), env.get("load", "?"), env.get("load_end", "?"),
        env.get("revision", "?"), env.get("hyperfine", "?")))
    v = net.get("versions")
    if v:
        print("Network scenarios: %s; %s; %s; Python %s." % (v["curl"].split(" (")[0],
                                                            v["nghttpd"], v["nginx"], v["python"]))
    print()
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 bench/table.py WORKDIR")
    main(sys.argv[1])
