#!/usr/bin/env python3
"""Peak memory of single benchmarks: each one in a process of its own.

Usage: bench_peaks.py PLINTH_BENCH OUT.json FILTER KEEP_REGEX [EXTRA_ARGS...]

Lists the benchmarks that plinth_bench's FILTER selects, keeps those whose names match
KEEP_REGEX, runs each alone and writes {name: peak resident set in KiB} to OUT.json.
"""
import json
import re
import subprocess
import sys


def main():
    binary, out, pattern, keep = sys.argv[1:5]
    extra = sys.argv[5:]
    listed = subprocess.run([binary, "--benchmark_list_tests=true",
                             f"--benchmark_filter={pattern}"],
                            check=True, capture_output=True, text=True).stdout.split()
    listed = [name for name in listed if re.match(keep, name)]
    peaks = {}
    for name in listed:
        # Through time(1): a child forked from this interpreter would count the
        # interpreter's own pages as its peak.
        report = subprocess.run(["/usr/bin/time", "-f", "%M", binary,
                                 f"--benchmark_filter=^{re.escape(name)}$", *extra],
                                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True).stderr.split()
        peaks[name] = int(report[-1])  # KiB
        print(f"  {name}: {peaks[name]:,} KiB", file=sys.stderr)
    with open(out, "w") as file:
        json.dump(peaks, file, indent=1)


if __name__ == "__main__":
    main()
