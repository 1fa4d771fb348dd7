#!/usr/bin/env bash
# Builds the API reference from the public headers into build/docs/html with Doxygen
# (docs/Doxyfile). Fails on any Doxygen warning, so an undocumented operation or parameter
# fails it too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The version shown on the pages is the project's one number.
PLINTH_VERSION=$(sed -n 's/^project(plinth VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export PLINTH_VERSION
rm -rf build/docs
mkdir -p build/docs
doxygen docs/Doxyfile
echo "docs: build/docs/html/index.html"
