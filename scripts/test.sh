#!/usr/bin/env bash
# Runs the maintainers' checks (lint, through scripts/lint.sh: clang-tidy on both lanes'
# library sources and clang-format on every C++ source; any finding fails it), builds and
# tests every lane: linux, linux-asan, linux-tsan and win32 (under Wine), then makes the release
# packages and tests them (package: scripts/package.sh, tests/package/test.sh), runs every fuzz
# target for a minute (fuzz, through scripts/fuzz.sh) and builds the API reference (docs,
# through scripts/docs.sh: any Doxygen warning fails it).
# Every run first checks the includes against the architecture page (scripts/check-layers.sh).
# Usage: scripts/test.sh [preset ...]   (default: all eight)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(lint linux linux-asan linux-tsan win32 package fuzz docs)
jobs=$(nproc)
failed=()
echo "=== layers: every include as docs/architecture.md allows"
bash scripts/check-layers.sh || failed+=("layers")
for preset in "${presets[@]}"; do
    if [ "$preset" = lint ]; then
        echo "=== lint: clang-tidy and clang-format, any finding fails it"
        bash scripts/lint.sh || failed+=("lint")
        continue
    fi
    if [ "$preset" = fuzz ]; then
        echo "=== fuzz: build and run every target for 60 s"
        bash scripts/fuzz.sh 60 || failed+=("fuzz")
        continue
    fi
    if [ "$preset" = docs ]; then
        echo "=== docs: the API reference, warnings fail it"
        bash scripts/docs.sh || failed+=("docs")
        continue
    fi
    if [ "$preset" = package ]; then
        echo "=== package: make the packages and test them"
        { bash scripts/package.sh && bash tests/package/test.sh; } || failed+=("package")
        continue
    fi
    echo "=== ${preset}: configure and build"
    if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset(build)"); continue
    fi
    echo "=== ${preset}: test"
    if ! ctest --preset "$preset" -j "$jobs"; then failed+=("$preset"); fi
    if [ "$preset" = linux ]; then
        # The benchmarks keep building and running: each for a moment, speed not judged.
        echo "=== linux: benchmark smoke run"
        if ! timeout 120 build/linux/bin/plinth_bench --benchmark_min_time=0.01 \
                >build/linux/bench-smoke.txt 2>&1; then
            tail -n 20 build/linux/bench-smoke.txt
            failed+=("linux(bench)")
        fi
    fi
    if [ "$preset" = win32 ]; then
        WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
        # The same under Wine (a benchmark that fails its own check fails it too), but for the
        # runs that take seconds there (asio's posts, a flood of new task objects from 8
        # producers).
        echo "=== win32: benchmark smoke run"
        if ! timeout 180 bash scripts/bench_win32.sh build/win32/bench-smoke.json \
                '-(asio/producers:[248]|asio/real_time/threads:8|new/plinth/producers:8)' \
                --benchmark_min_time=0.01 >build/win32/bench-smoke.txt 2>&1 ||
           grep -q 'ERROR OCCURRED' build/win32/bench-smoke.txt; then
            tail -n 20 build/win32/bench-smoke.txt
            failed+=("win32(bench)")
        fi
        WINEPREFIX="$PWD/build/win32/bench-wineprefix" wineserver -k 2>/dev/null || true
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all lanes passed: ${presets[*]}"
