#!/usr/bin/env python3
"""Medians and per-round ratios of benchmarks measured side by side in one run.

Usage: side_by_side.py RESULT.json OURS:PEER [OURS:PEER ...]

RESULT.json is Google Benchmark's --benchmark_out of a run with --benchmark_repetitions=N (and
--benchmark_enable_random_interleaving=true). For each pair and each argument both share, prints
the median real and CPU time of each and the ratio ours/peer of every round (repetition k of ours
against repetition k of the peer) and of the medians.
"""
import json
import statistics
import sys
from collections import defaultdict


def rounds(results):
    """{name: {arg: [(real, cpu), ...]}} in repetition order, iterations only."""
    out = defaultdict(lambda: defaultdict(list))
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name, _, arg = b["run_name"].partition("/")
        out[name][arg].append((b["real_time"], b["cpu_time"], b["time_unit"]))
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        data = rounds(json.load(f))
    for pair in sys.argv[2:]:
        ours, peer = pair.split(":")
        for arg in sorted(set(data[ours]) & set(data[peer]), key=lambda a: (len(a), a)):
            a, b = data[ours][arg], data[peer][arg]
            unit = a[0][2]
            for what, i in (("real", 0), ("cpu", 1)):
                ma = statistics.median(x[i] for x in a)
                mb = statistics.median(x[i] for x in b)
                per_round = " ".join(f"{x[i] / y[i]:.2f}" for x, y in zip(a, b))
                print(f"{ours}/{arg} vs {peer}/{arg} ({what}): median {ma:.2f} vs {mb:.2f} {unit},"
                      f" ratio {ma / mb:.2f}; rounds {per_round}")


if __name__ == "__main__":
    main()
