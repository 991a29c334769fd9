"""Whole-process timing that alternates the commands run by run (A B A B ...), so that a change
in the machine's load hits every command alike; for long runs compared against a tight target.

    python3 bench/alternate.py [--warmup W] [--runs N] --export-json FILE -n NAME 'CMD' ...

Each command is split like a shell word list (no shell runs) and started with standard input,
output and error on /dev/null. FILE gets hyperfine's layout for what bench/table.py reads:
{"results": [{"command": NAME, "mean", "stddev", "median", "min", "max", "user", "system",
"times"}]}, in seconds; user and system are the children's CPU times from wait4.
"""

from __future__ import annotations

import argparse
import json
import os
import shlex
import statistics
import sys
import time


def run_once(argv):
    null = os.open(os.devnull, os.O_RDWR)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                            (os.POSIX_SPAWN_DUP2, null, 1),
                                            (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("bench/alternate.py: %s exited with status %d" % (argv[0], code))
    return elapsed, usage.ru_utime, usage.ru_stime


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 bench/alternate.py")
    ap.add_argument("--warmup", type=int, default=0)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--export-json", required=True)
    ap.add_argument("-n", "--name", action="append", required=True)
    ap.add_argument("commands", nargs="+")
    args = ap.parse_intermixed_args(argv)
    if len(args.name) != len(args.commands):
        ap.error("give one -n NAME per command")
    commands = [shlex.split(c) for c in args.commands]
    for _ in range(args.warmup):
        for cmd in commands:
            run_once(cmd)
    samples = [[] for _ in commands]
    for _ in range(args.runs):
        for cmd, got in zip(commands, samples):
            got.append(run_once(cmd))
    results = []
    for name, got in zip(args.name, samples):
        times = [t for t, _, _ in got]
        results.append({
            "command": name, "mean": statistics.mean(times),
            "stddev": statistics.stdev(times) if len(times) > 1 else None,
            "median": statistics.median(times), "min": min(times), "max": max(times),
            "user": statistics.mean(u for _, u, _ in got),
            "system": statistics.mean(s for _, _, s in got), "times": times})
    with open(args.export_json, "w", encoding="utf-8") as f:
        json.dump({"results": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
