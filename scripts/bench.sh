#!/usr/bin/env bash
# Builds the benchmarks optimised (the linux preset: -O2 with debug info), runs plinth_bench
# with repetitions and prints the table: median rates of plinth and of each peer of the same
# group and suffix, measured in one run, their ratio, and the peak memory of the logging and
# task benchmarks, each run in a process of its own. Then the machine line.
# Usage: scripts/bench.sh [benchmark name regex]    (default: every benchmark)
# Environment: BENCH_REPETITIONS (default 5), BENCH_MIN_TIME in seconds (default 0.5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

filter="${1:-.}"
repetitions="${BENCH_REPETITIONS:-5}"
min_time="${BENCH_MIN_TIME:-0.5}"
out=build/linux/bench
mkdir -p "$out"

cmake --preset linux >/dev/null
cmake --build --preset linux --target plinth_bench -j 6 >/dev/null
bench=build/linux/bin/plinth_bench

echo "=== plinth_bench: $repetitions repetitions of at least ${min_time} s each" >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/results.json" --benchmark_out_format=json >&2

echo "=== peak memory, one process per logging and task benchmark" >&2
python3 scripts/bench_peaks.py "$bench" "$out/peaks.json" "$filter" "(log|task)_" \
    --benchmark_min_time="$min_time"

python3 scripts/bench_table.py "$out/results.json" "$out/peaks.json"
echo
model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "Machine: ${model}, $(nproc) cores, Linux $(uname -r), $(g++ --version | head -1); run $(date -u '+%Y-%m-%d %H:%M UTC')"
