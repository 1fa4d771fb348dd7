#!/usr/bin/env bash
# Makes the release packages in build/packages/, each by CPack from the install rules of a
# build tree of its own (build/package-linux, build/package-win32):
#   plinth-<version>-win32.zip          the DLL (stripped), its import libraries, headers, the
#                                       CMake package and pkg-config file, plinth-settings.exe,
#                                       the licence, and debug/ with the debug information
#   libplinth<major>_<version>_<arch>.deb   the shared library and plinth-settings
#   libplinth-dev_<version>_<arch>.deb      headers, the .so link, CMake package, pkg-config
#   libplinth<major>-dbgsym_<version>_<arch>.ddeb   the library's debug information
#   plinth-<version>-source.tar.gz      the tracked files of the commit checked out (in a git
#                                       checkout)
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

root=$PWD
version=$(sed -n 's/^project(plinth VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "package: no project(plinth VERSION ...) in CMakeLists.txt" >&2
    exit 1
fi
out=$root/build/packages
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The changelog's date and the archives' times follow the commit, so a rerun of one commit
# makes the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi

common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_BUILD_TESTS=OFF
        -DPLINTH_BUILD_BENCH=OFF -DPLINTH_BUILD_EXAMPLES=OFF)
# $1: build tree; the rest: its configure options.
package() {
    local tree=$1
    shift
    echo "=== package: $tree"
    cmake -S . -B "$tree" "${common[@]}" "$@" >/dev/null
    cmake --build "$tree" -j "$jobs"
    rm -rf "$tree/cpack"
    (cd "$tree" && cpack -B "$tree/cpack" >/dev/null)
    find "$tree/cpack" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.zip' \) \
        -exec mv {} "$out/" \;
}

rm -rf "$out"
mkdir -p "$out"
package "$root/build/package-linux" -DCMAKE_INSTALL_PREFIX=/usr -DPLINTH_DEBIAN_LAYOUT=ON
package "$root/build/package-win32" --toolchain "$root/cmake/mingw-i686.cmake"

echo "=== package: source"
if ! git rev-parse --git-dir >/dev/null 2>&1; then
    echo "package: note: not a git checkout, so no source archive" >&2
else
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "package: note: the source archive holds the commit, not the uncommitted changes" >&2
    fi
    git archive --format=tar.gz --prefix="plinth-$version/" \
        -o "$out/plinth-$version-source.tar.gz" HEAD
fi

echo "=== packages in build/packages:"
(cd "$out" && ls -l --time-style=+ ./* | awk '{ printf "%10d  %s\n", $5, substr($NF, 3) }')
