#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every fuzz target for the given number of seconds (default 60), all at once.
# Each target starts from a temporary copy of its committed corpus (fuzz/corpus/<target>),
# so what a run adds stays out of the tree. Fails when any target reports a finding; the
# input that caused it is kept in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

pids=()
targets=()
for corpus in fuzz/corpus/*/; do
    target="$(basename "$corpus")"
    mkdir -p "$work/$target"
    cp "$corpus"* "$work/$target/"
    build/fuzz/bin/"fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/$target" \
        >"$work/$target.log" 2>&1 &
    pids+=("$!")
    targets+=("$target")
done

failed=()
for i in "${!pids[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || true)"
        echo "fuzz_$target: ${runs:-?} runs in ${seconds} s, no finding"
    else
        failed+=("$target")
        echo "fuzz_$target: FINDING (input in $findings)"
        grep -E 'ERROR|check failed|SUMMARY|Test unit' "$work/$target.log" | head -20 || true
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "FUZZ FINDINGS: ${failed[*]}"
    exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"
