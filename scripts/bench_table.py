#!/usr/bin/env python3
"""Prints the benchmark table of one run of plinth_bench.

Usage: bench_table.py RESULTS.json [PEAKS.json]

RESULTS.json is Google Benchmark's JSON output with repetitions. Benchmark names are
<group>/<impl>[/<suffix>]; each plinth row is paired with every peer row of the same group
and suffix, and the table shows the median rates and plinth/peer (above 1: plinth is
faster). PEAKS.json, from bench_peaks.py, adds the peak memory of each process.
"""
import json
import sys


def split(name):
    parts = name.split("/")
    return parts[0], parts[1] if len(parts) > 1 else "", "/".join(parts[2:])


def rate_of(row):
    if "items_per_second" in row:
        return row["items_per_second"], "items/s"
    if "bytes_per_second" in row:
        return row["bytes_per_second"], "B/s"
    return None, ""


def human(value, unit):
    for scale, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= scale:
            return f"{value / scale:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def kibibytes(kib):
    return "" if kib is None else f"{kib:,}"


def main():
    with open(sys.argv[1]) as file:
        results = json.load(file)
    peaks = {}
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as file:
            peaks = json.load(file)

    medians = {}
    counters = {}
    for row in results["benchmarks"]:
        repeated = row.get("run_type") == "aggregate"
        if repeated and row.get("aggregate_name") != "median":
            continue
        name = row.get("run_name", row["name"])
        if not repeated and name in medians:
            continue  # without repetitions: the one iteration row
        rate, unit = rate_of(row)
        if rate is None:
            continue
        medians[name] = (rate, unit)
        if "allocs_per_task" in row:
            counters[name] = row["allocs_per_task"]

    order = []
    rows = {}
    for name in medians:
        group, impl, suffix = split(name)
        key = (group, suffix)
        if key not in rows:
            rows[key] = {}
            order.append(key)
        rows[key][impl] = name

    context = results.get("context", {})
    repetitions = results["benchmarks"][0].get("repetitions", 1) if results["benchmarks"] else 0
    print(f"plinth_bench, {context.get('num_cpus', '?')} CPUs; medians of {repetitions} repetitions")
    print()
    print("| group | suffix | plinth | peer | peer rate | plinth/peer | plinth peak KiB | peer peak KiB |")
    print("|---|---|---|---|---|---|---|---|")
    for key in order:
        impls = rows[key]
        if "plinth" not in impls:
            continue
        ours = impls["plinth"]
        rate, unit = medians[ours]
        for impl, name in impls.items():
            if impl == "plinth":
                continue
            peer_rate, _ = medians[name]
            print(f"| {key[0]} | {key[1] or '-'} | {human(rate, unit)} | {impl} | "
                  f"{human(peer_rate, unit)} | {rate / peer_rate:.2f} | "
                  f"{kibibytes(peaks.get(ours))} | {kibibytes(peaks.get(name))} |")
    if counters:
        print()
        print("| benchmark | allocations per task (median) |")
        print("|---|---|")
        for name, value in counters.items():
            print(f"| {name} | {value:.3g} |")


if __name__ == "__main__":
    main()
