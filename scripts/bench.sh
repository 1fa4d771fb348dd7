#!/usr/bin/env bash
# Builds the benchmarks optimised (the linux preset: -O2 with debug info), runs plinth_bench
# with repetitions in random interleaved order (so a slow spell of the machine falls on
# plinth and its peers alike) and prints, from that one run: the goal table (each row of work
# against its peer: median ratio, worst of the per-repetition ratios, goal, distance to the
# floor), then every plinth benchmark beside every peer of the same group, with the peak
# memory of the logging and task benchmarks, each run in a process of its own. Then the
# machine line. Draws throughput against producers and threads as an SVG.
# Usage: scripts/bench.sh [benchmark name regex]    (default: every benchmark)
# Environment: BENCH_REPETITIONS (default 5), BENCH_MIN_TIME in seconds (default 0.5).
# Output: build/linux/bench/{results.json,peaks.json,table.md,scaling.svg}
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

echo "=== plinth_bench: $repetitions repetitions of at least ${min_time} s each, interleaved" >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$out/results.json" --benchmark_out_format=json >&2

echo "=== peak memory, one process per logging and task benchmark" >&2
python3 scripts/bench_peaks.py "$bench" "$out/peaks.json" "$filter" "(log|task)_" \
    --benchmark_min_time="$min_time"

python3 scripts/bench_plot.py "$out/results.json" "$out/scaling.svg"
{
    python3 scripts/bench_table.py "$out/results.json" "$out/peaks.json"
    echo
    model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
    echo "Machine: ${model}, $(nproc) cores, Linux $(uname -r), $(g++ --version | head -1); run $(date -u '+%Y-%m-%d %H:%M UTC')"
} | tee "$out/table.md"
echo "Plot: $out/scaling.svg (docs/performance.md shows a copy: cp $out/scaling.svg docs/scaling.svg)" >&2
