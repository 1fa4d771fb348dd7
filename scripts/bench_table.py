#!/usr/bin/env python3
"""Prints the tables of one run of plinth_bench.

Usage: bench_table.py [--lane linux|win32] RESULTS.json [PEAKS.json]

RESULTS.json is Google Benchmark's JSON output with every repetition in it. First the goal
table of the lane (linux by default): each row of work against its peer and its goal, the
ratio of the median rates and the worst of the per-repetition ratios (repetition i of plinth
against repetition i of the peer), all from this one run; a row whose benchmarks the run
lacks prints n/a, a row without a goal is there for its ratio alone. Then every plinth
benchmark beside every peer of the same group and parts, with medians and plinth/peer
(above 1: plinth is faster), the peak memory from PEAKS.json (bench_peaks.py) and the
allocation counters.
"""
import sys

from bench_results import find, human, load, ratios

CLASSES = ("ascii", "european", "cjk", "emoji")
SIZES = (("64KiB", "64 KiB"), ("1MiB", "1 MiB"))


def conversion_rows(results, peer, label, goal):
    """Both directions of every class against `peer`, both sizes in each row."""
    rows = []
    for group, direction in (("utf8_to_utf16", "UTF-8 → UTF-16"),
                             ("utf16_to_utf8", "UTF-16 → UTF-8")):
        for kind in CLASSES:
            pairs = [(size_label, find(results, group, "plinth", words=(kind, size)),
                      find(results, group, peer, words=(kind, size))) for size, size_label in SIZES]
            floors = [(size_label, find(results, group, "plinth", words=(kind, size)),
                       find(results, group, "copy", words=(kind, size)))
                      for size, size_label in SIZES]
            rows.append((f"{direction}, {kind}", label, pairs, goal, floors))
    return rows


def logging_row(results, group, count, work, impl, label, goal, floor_impl, ours_impl="plinth"):
    """One logging row: plinth (`ours_impl`) against `impl` in `group`, the floor
    `floor_impl`'s."""
    ours = find(results, group, ours_impl, count)
    floor = [("", ours, find(results, group, floor_impl, count))] if floor_impl else None
    return (work, label, [("", ours, find(results, group, impl, count))], goal, floor)


def call_rows(results, floor, floor_label):
    """The logger's own part: the record handed to it directly, without a message builder."""
    work = "durable logging, the logger called directly, 1 thread (log_call)"
    ours = find(results, "log_call", "plinth", 1)
    at_floor = [("", ours, find(results, "log_call", floor, 1))]
    return [(work, floor_label, at_floor, None, at_floor),
            (work, "spdlog (log_durable)", [("", ours, find(results, "log_durable", "spdlog", 1))],
             None, at_floor)]


def win32_goal_rows(results):
    """The win32 lane's rows: every figure taken under Wine (docs/performance.md)."""
    rows = []
    for group, kind, goal in (("task_flood_new", "a new task object per push", 2.0),
                              ("task_flood_reused", "reused task objects", 1.0)):
        rows.append((f"task loop, 8 producers, no window, {kind}", "asio post",
                     [("", find(results, group, "plinth", 8), find(results, group, "asio", 8))],
                     goal, None))
    floor = "writefile_size"
    work = "durable logging, host pattern, 1 thread (log_durable)"
    rows.append(logging_row(results, "log_durable", 1, work, "spdlog", "spdlog", 0.85, floor))
    rows.append(logging_row(results, "log_durable", 1, work, floor,
                            "one WriteFile + GetFileSizeEx per record", 0.85, floor))
    rows.append(logging_row(results, "log_durable", 1, work, "writefile",
                            "one WriteFile per record", None, floor))
    rows += call_rows(results, floor, "one WriteFile + GetFileSizeEx per record")
    rows.append(logging_row(results, "log_durable", 8,
                            "durable logging, host pattern, 8 threads (log_durable)", "spdlog",
                            "spdlog", 2.0, floor))
    rows.append(logging_row(results, "log_nul", 1,
                            "durable logging to NUL, host pattern, 1 thread (log_nul)", "spdlog",
                            "spdlog", 1.2, None))
    rows.append(logging_row(results, "log_nul", 1,
                            "the logger called directly into NUL, 1 thread (log_nul plinth_call)",
                            "spdlog", "spdlog", None, None, "plinth_call"))
    rows += conversion_rows(results, "windows", "MultiByteToWideChar / WideCharToMultiByte", 0.95)
    return rows


def goal_rows(results):
    """(work, against, [(label, plinth, peer)], goal, floor) for every row of the table."""
    rows = []
    for count in (8, 1):
        for group, kind in (("task_flood_new", "a new task object per push"),
                            ("task_flood_reused", "reused task objects")):
            producers = "8 producers" if count == 8 else "1 producer"
            work = f"task loop, {producers}, no window, {kind}"
            # Eight producers making a new task object per push: at least twice asio.
            peers = (("asio", "asio", (2.0 if group == "task_flood_new" else 1.0)
                      if count == 8 else 1.3),)
            if count == 8:
                peers += (("mutex_deque", "mutex + deque", 1.0),)
            for impl, label, goal in peers:
                rows.append((work, label, [("", find(results, group, "plinth", count),
                                            find(results, group, impl, count))], goal, None))
    floor = "write_size"
    work = "durable logging, host pattern, 1 thread (log_durable)"
    rows.append(logging_row(results, "log_durable", 1, work, floor,
                            "one write(2) + lseek(2) per record", 0.85, floor))
    rows.append(logging_row(results, "log_durable", 1, work, "spdlog", "spdlog", 0.85, floor))
    rows.append(logging_row(results, "log_durable", 1, work, "write", "one write(2) per record",
                            None, floor))
    builder = "the builder alone (no logger) + write(2) + lseek(2) per record"
    rows.append(logging_row(results, "log_durable", 1, work, "builder_write_size", builder, None,
                            floor))
    rows += call_rows(results, floor, "one write(2) + lseek(2) per record")
    work = "durable logging to /dev/null, host pattern, 1 thread (log_nul)"
    rows.append(logging_row(results, "log_nul", 1, work, "spdlog", "spdlog", 1.2, floor))
    rows.append(logging_row(results, "log_nul", 1, work, "builder_write_size", builder, None,
                            floor))
    work = "the logger called directly into /dev/null, 1 thread (log_nul plinth_call)"
    for impl, label in (("spdlog", "spdlog"), (floor, "one write(2) + lseek(2) per record")):
        rows.append(logging_row(results, "log_nul", 1, work, impl, label, None, floor,
                                "plinth_call"))
    rows.append(logging_row(results, "log_durable", 8,
                            "durable logging, host pattern, 8 threads (log_durable)", "spdlog",
                            "spdlog", 2.0, floor))
    rows += conversion_rows(results, "icu", "ICU", 2.5)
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


def print_goals(rows, repetitions):
    print(f"| work | against | plinth/peer, median | worst of {repetitions} | goal | met | "
          "to the floor |")
    print("|---|---|---|---|---|---|---|")
    for work, against, pairs, goal, floor in rows:
        text, worst, _ = cell(pairs)
        if goal is None:
            met = "-"
            worst_text = "-" if worst is None else f"{worst:.2f}"
        elif worst is not None:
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
        goal_text = "-" if goal is None else f"≥{goal:g}"
        print(f"| {work} | {against} | {text} | {worst_text} | {goal_text} | {met} | {floor_text} |")


def print_pairs(results, peaks):
    print("| group | parts | plinth | peer | peer rate | plinth/peer | worst | "
          "plinth peak KiB | peer peak KiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    # plinth's own variants of a group (plinth_call) are set beside its peers, not each other.
    for ours in results.values():
        if not ours.impl.startswith("plinth") or ours.median is None:
            continue
        group = ours.group if ours.impl == "plinth" else f"{ours.group} ({ours.impl})"
        for peer in results.values():
            if peer.impl.startswith("plinth") or peer.group != ours.group:
                continue
            if peer.suffix != ours.suffix or peer.median is None:
                continue
            median, worst, _ = ratios(ours, peer)
            worst_text = "-" if worst is None else f"{worst:.2f}"
            print(f"| {group} | {ours.suffix or '-'} | {human(ours.median, ours.unit)} | "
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
    arguments = sys.argv[1:]
    lane = "linux"
    if arguments[:1] == ["--lane"]:
        lane, arguments = arguments[1], arguments[2:]
    results, context, repetitions = load(arguments[0])
    peaks = {}
    if len(arguments) > 1:
        import json
        with open(arguments[1]) as file:
            peaks = json.load(file)
    where = " (win32, under Wine)" if lane == "win32" else ""
    print(f"plinth_bench{where}, {context.get('num_cpus', '?')} CPUs, {repetitions} repetitions; "
          "every ratio from this one run")
    print()
    print_goals(win32_goal_rows(results) if lane == "win32" else goal_rows(results), repetitions)
    print()
    print_pairs(results, peaks)
    print_counters(results)


if __name__ == "__main__":
    main()
