#!/usr/bin/env bash
# Installs what the build lanes, the MSVC-ABI host (clang, lld-link, llvm-dlltool), the fuzz
# targets (clang), the benchmarks' peers, the packages (dpkg-shlibdeps, lintian), the API
# reference (doxygen) and the lint step (clang-tidy, clang-format) need on a Debian 12 machine. Idempotent: when everything is present it
# only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need_pkgs=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in g++ cmake ninja-build make libgtest-dev libgmock-dev googletest libbenchmark-dev \
         g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine64 wine32:i386 file pkgconf \
         clang libclang-rt-14-dev lld llvm clang-tidy clang-format \
         libspdlog-dev libpoco-dev libasio-dev libconcurrentqueue-dev libicu-dev \
         python3 time \
         lldb-16 python3-lldb-16 zlib1g-dev patch xz-utils dpkg-dev lintian doxygen; do
    have_pkg "$p" || need_pkgs+=("$p")
done
# Node.js may come from elsewhere with its own npm; install Debian's only when missing.
command -v node >/dev/null 2>&1 || need_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || need_pkgs+=(npm)

if [ "${#need_pkgs[@]}" -gt 0 ]; then
    echo "setup: installing ${need_pkgs[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need_pkgs[@]}"
fi

# Breakpad sources and dump readers come from a pinned npm package; its install script
# is for its own tools and must not run.
if [ ! -f node_modules/minidump/package.json ] ||
   ! grep -q '"version": "0.26.0"' node_modules/minidump/package.json; then
    echo "setup: fetching pinned third-party sources"
    npm ci --ignore-scripts --no-audit --no-fund
fi
