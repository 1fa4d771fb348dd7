#!/usr/bin/env bash
# Runs the win32 lane's plinth_bench under Wine in a prefix of its own (the tests' prefix keeps
# its registry and log folder as the tests leave them), in two processes, and writes their
# results as one Google Benchmark JSON file:
#   1. every benchmark that FILTER selects, plinth's log file a file;
#   2. with plinth's log file a link to /dev/null, which is what Wine's NUL device opens: the
#      log_nul benchmarks that FILTER selects (plinth's file output and spdlog, both into the
#      null device). The process sees its log file is the null device and registers them.
# Each benchmark is compared only with peers of its own process.
# Usage: scripts/bench_win32.sh OUT.json FILTER [plinth_bench arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?output file} filter=${2:?filter}
shift 2

bench=build/win32/bin/plinth_bench.exe
[ -f "$bench" ] || { echo "bench_win32: no $bench (build the win32 preset)" >&2; exit 1; }
export WINEPREFIX="$PWD/build/win32/bench-wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "bench_win32: making the benchmarks' Wine prefix" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
bash cmake/wine-session.sh ensure "$WINEPREFIX"

roaming=$(wine cmd /c 'echo %APPDATA%' </dev/null | tr -d '\r')
log="$(winepath -u "$roaming" 2>/dev/null)/Lumafold/logs/plinth_bench.log"
[ -L "$log" ] && rm -f "$log"
parts=$(mktemp -d)
trap '[ -L "$log" ] && rm -f "$log"; rm -rf "$parts"' EXIT

wine "$bench" --benchmark_filter="$filter" "$@" \
    --benchmark_out="$parts/file.json" --benchmark_out_format=json </dev/null >&2

mkdir -p "$(dirname "$log")"
rm -f "$log"
ln -s /dev/null "$log"
# The log_nul benchmarks of FILTER, by name (letters, digits, _ / :): FILTER may select other
# groups too.
names=$(wine "$bench" --benchmark_list_tests=true --benchmark_filter="$filter" </dev/null |
        tr -d '\r' | grep '^log_nul/' | paste -sd '|' || true)
if [ -n "$names" ]; then
    # Not nul.json: Windows takes NUL with any extension for the device.
    wine "$bench" --benchmark_filter="^($names)\$" "$@" \
        --benchmark_out="$parts/null-device.json" --benchmark_out_format=json </dev/null >&2
fi

python3 - "$out" "$parts"/*.json <<'EOF'
import json
import sys

merged = None
for path in sys.argv[2:]:
    with open(path) as file:
        text = file.read()
    if not text.strip():
        continue  # a process that FILTER left nothing to run
    data = json.loads(text)
    if merged is None:
        merged = data
    else:
        merged["benchmarks"].extend(data.get("benchmarks", []))
with open(sys.argv[1], "w") as file:
    json.dump(merged or {"context": {}, "benchmarks": []}, file, indent=1)
EOF
