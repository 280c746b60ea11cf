#!/usr/bin/env python3
"""Prints one table from the JSON outputs of the bench_* programs.

Naming rule: a benchmark named "<group>.<case>" is compared with the
benchmark "<group>.baseline" of the same run; the ratio column is the case's
real time per iteration divided by the baseline's. Counters (rates, CPU
shares, peak memory) are printed beside the time.
"""
import json
import sys


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3f} {unit}"
    return f"{ns:.1f} ns"


def fmt_counter(value):
    if abs(value) >= 1e6:
        return f"{value:.4g}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}"


SCALE = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
        "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}


def main(paths):
    rows = []
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue  # a program whose benchmarks were all filtered out writes nothing
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                rows.append((b["name"], None, {"error": b.get("error_message", "")}))
                continue
            ns = b["real_time"] * SCALE[b.get("time_unit", "ns")]
            counters = {k: v for k, v in b.items() if k not in SKIP and isinstance(v, (int, float))}
            rows.append((b["run_name"] if b.get("run_type") == "aggregate" else b["name"], ns, counters))

    base = {}
    for name, ns, _ in rows:
        group, _, case = name.partition(".")
        if case.split("/")[0] == "baseline" and ns:
            base[group] = ns

    width = max([len(r[0]) for r in rows] + [9])
    print(f"{'benchmark':<{width}}  {'time/iter':>12}  {'vs baseline':>11}  figures")
    for name, ns, counters in rows:
        group = name.partition(".")[0]
        ratio = f"{ns / base[group]:.2f}x" if ns and group in base and not name.startswith(group + ".baseline") else ""
        extra = "  ".join(f"{k}={v if isinstance(v, str) else fmt_counter(v)}" for k, v in counters.items())
        print(f"{name:<{width}}  {fmt_time(ns) if ns else 'error':>12}  {ratio:>11}  {extra}")


if __name__ == "__main__":
    main(sys.argv[1:])
