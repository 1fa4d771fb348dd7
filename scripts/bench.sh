#!/usr/bin/env bash
# Builds the benchmarks optimised (the lane's preset: -O2 with debug info), runs plinth_bench
# with repetitions in random interleaved order (so a slow spell of the machine falls on
# plinth and its peers alike) and prints, from that one run: the lane's goal table (each row
# of work against its peer: median ratio, worst of the per-repetition ratios, goal, distance
# to the floor), then every plinth benchmark beside every peer of the same group. Then the
# machine line. Draws throughput against producers and threads as an SVG.
#   linux (default): also the peak memory of the logging and task benchmarks, each run in a
#   process of its own.
#   win32: the mingw build under Wine (scripts/bench_win32.sh: a Wine prefix of its own, and a
#   second process for logging into the null device); no peak memory.
# Usage: scripts/bench.sh [win32] [benchmark name regex]    (default: every benchmark)
# Environment: BENCH_REPETITIONS (default 5), BENCH_MIN_TIME in seconds (default 0.5).
# Output: build/<lane>/bench/{results.json,table.md,scaling.svg}, on linux also peaks.json
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

lane=linux
if [ "${1:-}" = win32 ]; then
    lane=win32
    shift
fi
filter="${1:-.}"
repetitions="${BENCH_REPETITIONS:-5}"
min_time="${BENCH_MIN_TIME:-0.5}"
out=build/$lane/bench
mkdir -p "$out"

cmake --preset "$lane" >/dev/null
cmake --build --preset "$lane" --target plinth_bench -j 6 >/dev/null
run_options=(--benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time"
             --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true)

echo "=== plinth_bench ($lane): $repetitions repetitions of at least ${min_time} s each, interleaved" >&2
if [ "$lane" = win32 ]; then
    bash scripts/bench_win32.sh "$out/results.json" "$filter" "${run_options[@]}"
    peaks=()
    compiler=$(i686-w64-mingw32-g++-posix --version | head -1)
    system="Linux $(uname -r), $(wine --version)"
else
    bench=build/linux/bin/plinth_bench
    "$bench" --benchmark_filter="$filter" "${run_options[@]}" \
        --benchmark_out="$out/results.json" --benchmark_out_format=json >&2
    echo "=== peak memory, one process per logging and task benchmark" >&2
    python3 scripts/bench_peaks.py "$bench" "$out/peaks.json" "$filter" "(log|task)_" \
        --benchmark_min_time="$min_time"
    peaks=("$out/peaks.json")
    compiler=$(g++ --version | head -1)
    system="Linux $(uname -r)"
fi

python3 scripts/bench_plot.py "$out/results.json" "$out/scaling.svg"
{
    python3 scripts/bench_table.py --lane "$lane" "$out/results.json" "${peaks[@]}"
    echo
    model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
    echo "Machine: ${model}, $(nproc) cores, ${system}, ${compiler}; run $(date -u '+%Y-%m-%d %H:%M UTC')"
} | tee "$out/table.md"
if [ "$lane" = linux ]; then
    echo "Plot: $out/scaling.svg (docs/performance.md shows a copy: cp $out/scaling.svg docs/scaling.svg)" >&2
else
    echo "Plot: $out/scaling.svg" >&2
fi
