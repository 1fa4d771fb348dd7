#!/usr/bin/env python3
"""Prints the tables of one run of plinth_bench.

Usage: bench_table.py RESULTS.json [PEAKS.json]

RESULTS.json is Google Benchmark's JSON output with every repetition in it. First the goal
table: each row of work against its peer and its goal, the ratio of the median rates and the
worst of the per-repetition ratios (repetition i of plinth against repetition i of the peer),
all from this one run; a row whose benchmarks the run lacks prints n/a. Then every plinth
benchmark beside every peer of the same group and parts, with medians and plinth/peer
(above 1: plinth is faster), the peak memory from PEAKS.json (bench_peaks.py) and the
allocation counters.
"""
import sys

from bench_results import find, human, load, ratios

CLASSES = ("ascii", "european", "cjk", "emoji")
SIZES = (("64KiB", "64 KiB"), ("1MiB", "1 MiB"))


def goal_rows(results):
    """(work, against, [(label, plinth, peer)], goal, floor) for every row of the table."""
    rows = []
    for count in (8, 1):
        for group, kind in (("task_flood_new", "a new task object per push"),
                            ("task_flood_reused", "reused task objects")):
            producers = "8 producers" if count == 8 else "1 producer"
            work = f"task loop, {producers}, no window, {kind}"
            peers = (("asio", "asio", 1.0 if count == 8 else 1.3),)
            if count == 8:
                peers += (("mutex_deque", "mutex + deque", 1.0),)
            for impl, label, goal in peers:
                rows.append((work, label, [("", find(results, group, "plinth", count),
                                            find(results, group, impl, count))], goal, None))
    for count, goals in ((1, (("spdlog", "spdlog", 1.0), ("write", "one write(2) per record", 0.75))),
                         (8, (("spdlog", "spdlog", 1.5),))):
        group = "log_durable" if find(results, "log_durable", "plinth", count) else None
        thread = "1 thread" if count == 1 else "8 threads"
        where = f" ({group})" if group else ""
        work = f"durable logging, host pattern, {thread}{where}"
        for impl, label, goal in goals:
            pair = (find(results, group, "plinth", count), find(results, group, impl, count)) \
                if group else (None, None)
            floor = [("", pair[0], find(results, group, "write", count) if group else None)]
            rows.append((work, label, [("",) + pair], goal, floor))
    for group, direction in (("utf8_to_utf16", "UTF-8 → UTF-16"),
                             ("utf16_to_utf8", "UTF-16 → UTF-8")):
        for kind in CLASSES:
            pairs = [(label, find(results, group, "plinth", words=(kind, size)),
                      find(results, group, "icu", words=(kind, size))) for size, label in SIZES]
            floors = [(label, find(results, group, "plinth", words=(kind, size)),
                       find(results, group, "copy", words=(kind, size))) for size, label in SIZES]
            rows.append((f"{direction}, {kind}", "ICU", pairs, 1.5, floors))
    return rows


def cell(pairs):
    """Median and worst over the pairs: ('2.61 (64 KiB), 2.78 (1 MiB)', worst, runs)."""
    medians = []
    worst = None
    runs = 0
    for label, ours, peer in pairs:
        if ours is None or peer is None:
            medians.append(("n/a", label))
            continue
        median, low, paired = ratios(ours, peer)
        medians.append((f"{median:.2f}", label))
        runs = max(runs, paired)
        if low is not None:
            worst = low if worst is None else min(worst, low)
    if len(pairs) == 1:
        text = medians[0][0]
    else:
        text = ", ".join(f"{value} ({label})" for value, label in medians)
    return text, worst, runs


def print_goals(results, repetitions):
    print(f"| work | against | plinth/peer, median | worst of {repetitions} | goal | met | "
          "to the floor |")
    print("|---|---|---|---|---|---|---|")
    for work, against, pairs, goal, floor in goal_rows(results):
        text, worst, _ = cell(pairs)
        if worst is not None:
            met = "yes" if worst >= goal else "no"
            worst_text = f"{worst:.2f}"
        elif text != "n/a" and "n/a" not in text:
            met = "median only"
            worst_text = "-"
        else:
            met = "n/a"
            worst_text = "n/a"
        if floor:
            floor_text, _, _ = cell(floor)
        else:
            floor_text = "-"
        print(f"| {work} | {against} | {text} | {worst_text} | ≥{goal:g} | {met} | {floor_text} |")


def print_pairs(results, peaks):
    print("| group | parts | plinth | peer | peer rate | plinth/peer | worst | "
          "plinth peak KiB | peer peak KiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for ours in results.values():
        if ours.impl != "plinth" or ours.median is None:
            continue
        for peer in results.values():
            if peer is ours or peer.group != ours.group or peer.suffix != ours.suffix:
                continue
            if peer.median is None:
                continue
            median, worst, _ = ratios(ours, peer)
            worst_text = "-" if worst is None else f"{worst:.2f}"
            print(f"| {ours.group} | {ours.suffix or '-'} | {human(ours.median, ours.unit)} | "
                  f"{peer.impl} | {human(peer.median, peer.unit)} | {median:.2f} | {worst_text} | "
                  f"{kib(peaks.get(ours.name))} | {kib(peaks.get(peer.name))} |")
    failed = [r for r in results.values() if r.error]
    if failed:
        print()
        for result in failed:
            print(f"- {result.name}: {result.error}")


def kib(value):
    return "" if value is None else f"{value:,}"


def print_counters(results):
    rows = [(r.name, key, sorted(values)[len(values) // 2])
            for r in results.values() for key, values in r.counters.items()]
    if not rows:
        return
    print()
    print("| benchmark | counter | median |")
    print("|---|---|---|")
    for name, key, value in rows:
        print(f"| {name} | {key} | {value:.3g} |")


def main():
    results, context, repetitions = load(sys.argv[1])
    peaks = {}
    if len(sys.argv) > 2:
        import json
        with open(sys.argv[2]) as file:
            peaks = json.load(file)
    print(f"plinth_bench, {context.get('num_cpus', '?')} CPUs, {repetitions} repetitions; "
          "every ratio from this one run")
    print()
    print_goals(results, repetitions)
    print()
    print_pairs(results, peaks)
    print_counters(results)


if __name__ == "__main__":
    main()
