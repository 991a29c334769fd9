"""Prints the table of bench/run from its work directory (hyperfine JSON and results.env).

    python3 bench/table.py WORKDIR

Ratios are get-values-overrides' figure divided by the baseline's, so below 1 means faster than
the baseline. Each target is checked against the figures of this same run.
"""

from __future__ import annotations

import json
import os
import sys

STARTUP_TARGET = 1.5  # times the floor
WALK_TARGET = 1.3  # times the floor
DOWNLOAD_SPEEDUP_TARGET = 3.0  # times faster than the shell loop
FLAT_SLACK = 1.10  # peak memory may grow by 10% from 20 to 26 features and still count as flat


def load_env(path):
    env = {}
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


def main(workdir):
    env = load_env(os.path.join(workdir, "results.env"))
    s1 = load_runs(workdir, "s1.json")
    s2 = load_runs(workdir, "s2.json")
    s2.update(load_runs(workdir, "s2-shell.json"))
    s3 = load_runs(workdir, "s3.json")

    rows = []

    def row(scenario, measure, tool, floor="–", xfloor="–", shell="–", xshell="–", target=""):
        rows.append([scenario, measure, tool, floor, xfloor, shell, xshell, target])

    # Scenario 1.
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
            timing(s1["relr"]), timing(s1.get("floor")), ratio(u, f), timing(s1.get("shell")),
            ratio(u, sh), "")
    lt, lf = int(env["ld_cycles_tool"]), int(env["ld_cycles_floor"])
    row("1 dynamic loader", "cycles (least of 30)", "{:,}".format(lt), "{:,}".format(lf),
        ratio(lt, lf), "", "",
        "%s relative relocations; shared libstdc++: {:,}".format(int(env["ld_cycles_shared"]))
        % env.get("relocs_tool", "?")
        + ("; packed: {:,}".format(int(env["ld_cycles_relr"])) if "ld_cycles_relr" in env else ""))
    row("1 objects mapped at start", "libraries", env["libs_tool"] or "–",
        env["libs_floor"] or "–", "", "", "",
        verdict(env["curl_loaded"] == "no", "libcurl not loaded without a download")
        + "; shared build maps " + env["libs_shared"])

    # Scenario 2.
    t, f, sh = mean(s2.get("tool")), mean(s2.get("floor")), mean(s2.get("shell"))
    row("2 walk: 2^20 − 1 candidates, none present", "mean time", timing(s2.get("tool")),
        timing(s2.get("floor")), ratio(t, f), timing(s2.get("shell")), ratio(t, sh),
        verdict(t / f <= WALK_TARGET, "≤ %.1f× floor" % WALK_TARGET))
    for n, key in (("3", "3"), ("20", "20"), (env.get("big_features"), "big")):
        if n is None or kib(env, "rss_tool_" + key) is None:
            continue
        rt, rf = kib(env, "rss_tool_" + key), kib(env, "rss_floor_" + key)
        row("2 peak memory at %s features" % n, "max RSS", "%d KiB" % rt, "%d KiB" % rf,
            ratio(rt, rf), "", "", "wall %s / %s" % (env.get("wall_tool_" + key),
                                                     env.get("wall_floor_" + key)))
    r3, r20, rbig = kib(env, "rss_tool_3"), kib(env, "rss_tool_20"), kib(env, "rss_tool_big")
    top = rbig if rbig is not None else r20
    row("2 memory growth with features", "max RSS ratio",
        "%s→%s→%s features: %.2f×" % ("3", "20", env.get("big_features", "20"), top / r3),
        "", "", "", "", verdict(top <= r3 * FLAT_SLACK, "flat (within 10%)"))

    # Scenario 3.
    t, sh = mean(s3.get("tool")), mean(s3.get("shell"))
    injected = float(env["injected_ms"]) / 1e3
    speedup = sh / t if t and sh else 0.0
    row("3 downloads: 4 features, 2 of 15 on the server", "mean time", timing(s3.get("tool")),
        "%s (injected delays)" % seconds(injected), ratio(t, injected), timing(s3.get("shell")),
        ratio(t, sh),
        verdict(speedup >= DOWNLOAD_SPEEDUP_TARGET,
                "≥ %.0f× faster than the shell loop (%.2f×)" % (DOWNLOAD_SPEEDUP_TARGET, speedup)))
    row("3 TCP connections", "count", env["conns_tool"], "1", "", env["conns_shell"], "",
        verdict(env["conns_tool"] == "1", "one connection"))
    if "tool_test_ca_only" in s3:
        u = mean(s3["tool_test_ca_only"])
        row("3 same, SSL_CERT_DIR empty: no system roots read", "mean time",
            timing(s3["tool_test_ca_only"]), "%s (injected delays)" % seconds(injected),
            ratio(u, injected), timing(s3.get("shell")), ratio(u, sh),
            "%.2f× faster than the shell loop" % (sh / u))

    head = ["Scenario", "Measure", "get-values-overrides", "floor", "× floor", "shell loop",
            "× shell loop", "Target / note"]
    print("Machine: %s; revision %s; %s." % (env["machine"], env["revision"], env["hyperfine"]))
    print()
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 bench/table.py WORKDIR")
    main(sys.argv[1])
