#!/usr/bin/env bash
# Builds the library (Linux lane) and runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target plinth_example_host
./build/linux/bin/plinth_example_host "$@"
