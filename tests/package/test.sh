#!/usr/bin/env bash
# Tests the packages in build/packages/ (scripts/package.sh makes them) the way hosts take them:
# - the source archive: the tracked files of the commit;
# - the Debian packages: their fields and files, lintian where it is installed; both unpacked
#   into a scratch root (dpkg -x: no root needed, nothing installed on the machine), a host
#   built against that root through the CMake package and through pkg-config, and run, and the
#   packaged settings tool run, and a dump of that host read with the -dbgsym package;
# - the win32 zip: its files, a mingw host (CMake package) and the MSVC-ABI host built against
#   the unpacked zip and run under Wine, and a dump written through the stripped DLL read back
#   with function names and file:line from the zip's debug file (and without it, none).
# Scratch files go to build/package-test/. Usage: tests/package/test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/package
packages=$root/build/packages
work=$root/build/package-test
version=$(sed -n 's/^project(plinth VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
major=${version%%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
source_archive=$packages/plinth-$version-source.tar.gz
runtime_deb=$packages/libplinth${major}_${version}_${arch}.deb
dev_deb=$packages/libplinth-dev_${version}_${arch}.deb
dbgsym_deb=$packages/libplinth${major}-dbgsym_${version}_${arch}.ddeb
zip=$packages/plinth-$version-win32.zip
expected=("$runtime_deb" "$dev_deb" "$dbgsym_deb" "$zip")
in_git=false # package.sh makes the source archive in a git checkout only
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    in_git=true
    expected+=("$source_archive")
fi
for file in "${expected[@]}"; do
    [ -f "$file" ] || { echo "package test: no $file (run scripts/package.sh)" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"
passed=0
failed=0
# check NAME COMMAND...: runs one check, its output kept in $work/NAME.log.
check() {
    local name=$1
    shift
    if "$@" >"$work/$name.log" 2>&1; then
        echo "ok: $name"
        passed=$((passed + 1))
    else
        echo "FAILED: $name"
        tail -n 40 "$work/$name.log"
        failed=$((failed + 1))
    fi
}
# expect_in TEXT PART...: each part occurs in the text.
expect_in() {
    local text=$1 part
    shift
    for part in "$@"; do
        grep -qF -- "$part" <<<"$text" || { echo "missing: $part"; echo "$text"; return 1; }
    done
}
# in_home COMMAND...: with the settings, log and dump folders in the scratch folder (Linux).
in_home() {
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" "$@"
}
# read_dump DUMP GIVEN...: scripts/read-dump.sh as on a host's machine, without plinth's build
# trees, given the package's files.
read_dump() { PLINTH_DUMP_BUILD_ROOT= bash "$root/scripts/read-dump.sh" "$@"; }
# expect_readable READING LIBRARY HOST: the library's frame that wrote the dump named with its
# source line, down to the host's main with its own.
expect_readable() {
    grep -qE "^ *[0-9]+  ${2//./\\.}  .*writeDump.*  .*/modules/plinth/src/[^ ]+\.cpp:[0-9]+\$" \
        <<<"$1" || { echo "no frame of $2 with its source line"; return 1; }
    grep -qE "^ *[0-9]+  ${3//./\\.}  main  .*/dump_host/main\.cpp:[0-9]+\$" <<<"$1" ||
        { echo "no frame of the host's main"; return 1; }
}
# expect_no_lines READING LIBRARY: no frame of the library has a source line.
expect_no_lines() {
    # grep -c reads to the end: with pipefail, an early exit (-q) could cut the first grep
    # off and make a found line read as none.
    if [ "$(grep -E "^ *[0-9]+  ${2//./\\.}  " <<<"$1" | grep -cE '\.(cpp|cc|h):[0-9]+$')" != 0 ]; then
        echo "frames of $2 have source lines"
        return 1
    fi
}
# The files (not folders) of a package.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort; }

# ---- Source archive -------------------------------------------------------------------------

# The tracked files of the commit, in plinth-<version>/, and nothing else.
source_contents() {
    local listed
    listed=$(tar tzf "$source_archive" | grep -v '/$' | sort)
    if grep -v "^plinth-$version/" <<<"$listed"; then
        echo "files outside plinth-$version/"
        return 1
    fi
    listed=$(sed "s|^plinth-$version/||" <<<"$listed")
    if grep -E '^(build|node_modules)/' <<<"$listed"; then
        echo "build trees or third-party installs in the archive"
        return 1
    fi
    expect_in "$listed" CMakeLists.txt CMakePresets.json package-lock.json scripts/setup.sh \
        modules/plinth/include/plinth/plinth.h || return 1
    diff <(echo "$listed") <(git -C "$root" ls-tree -r --name-only HEAD | sort)
}

$in_git && check source-contents source_contents

# ---- Debian packages ------------------------------------------------------------------------

deb_fields() {
    expect_in "$(dpkg-deb -f "$runtime_deb")" "Package: libplinth$major" "Version: $version" \
        "Section: libs" "Maintainer: " "Source: plinth" "Depends: libc6" "libstdc++6" \
        "Description: foundation library" || return 1
    expect_in "$(dpkg-deb -I "$runtime_deb" shlibs)" \
        "libplinth $major libplinth$major (>= $version)" || return 1
    expect_in "$(dpkg-deb -I "$runtime_deb" triggers)" "activate-noawait ldconfig" || return 1
    expect_in "$(dpkg-deb -f "$dev_deb")" "Package: libplinth-dev" "Version: $version" \
        "Section: libdevel" "Depends: libplinth$major (= $version)" "development files"
}

deb_contents() {
    local lib=/usr/lib/$multiarch runtime dev
    runtime=$(deb_files "$runtime_deb")
    dev=$(deb_files "$dev_deb")
    expect_in "$runtime" "$lib/libplinth.so.$version" "$lib/libplinth.so.$major" \
        /usr/bin/plinth-settings "/usr/share/doc/libplinth$major/copyright" \
        "/usr/share/doc/libplinth$major/changelog.gz" || return 1
    expect_in "$dev" /usr/include/plinth/plinth.h /usr/include/plinth/version.h \
        "$lib/libplinth.so" "$lib/cmake/plinth/plinthConfig.cmake" \
        "$lib/cmake/plinth/plinthConfigVersion.cmake" "$lib/pkgconfig/plinth.pc" \
        /usr/share/doc/libplinth-dev/copyright || return 1
    # Each file in one package; the shipped binaries without their debug information.
    local both
    both=$(comm -12 <(echo "$runtime") <(echo "$dev"))
    [ -z "$both" ] || { echo "in both packages: $both"; return 1; }
    mkdir -p "$work/runtime-deb"
    dpkg -x "$runtime_deb" "$work/runtime-deb"
    if grep -q '\.debug_info' <<<"$(objdump -h "$work/runtime-deb$lib/libplinth.so.$version")"; then
        echo "libplinth.so.$version carries its debug information"
        return 1
    fi
    expect_in "$(objdump -h "$work/runtime-deb$lib/libplinth.so.$version")" .gnu_debuglink
}

deb_lintian() {
    if ! command -v lintian >/dev/null; then
        echo "lintian is not installed: only the checks above"
        return 0
    fi
    lintian --fail-on error "$runtime_deb" "$dev_deb"
}

# Unpacked into one scratch root; the consumer host built and run against it both ways.
deb_consumers() {
    local debroot=$work/debroot mode
    dpkg -x "$runtime_deb" "$debroot" && dpkg -x "$dev_deb" "$debroot" || return 1
    mkdir -p "$work/home/config" "$work/home/data"
    for mode in package pkgconfig; do
        local build=$work/deb-consumer-$mode args=()
        if [ "$mode" = package ]; then
            args=(-DCMAKE_PREFIX_PATH="$debroot/usr")
        else
            args=(-DPLINTH_CONSUMER_PKGCONFIG=ON)
        fi
        env PKG_CONFIG_LIBDIR="$debroot/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_PATH= \
            cmake -S "$root/tests/consumer" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DPLINTH_CONSUMER_EXPECTED_VERSION="$version" "${args[@]}" || return 1
        # Built against the scratch root, not a library of the build trees.
        grep -qF "$debroot/usr" "$build/build.ninja" ||
            { echo "$mode: not built against $debroot"; return 1; }
        cmake --build "$build" || return 1
        in_home env LD_LIBRARY_PATH="$debroot/usr/lib/$multiarch" "$build/plinth_consumer" ||
            return 1
    done
    expect_in "$(in_home "$debroot/usr/bin/plinth-settings" show plinth_consumer)" \
        "log file:" "plinth_consumer.log"
}

# The dump host against the scratch root asks for a dump, which reads with the -dbgsym
# package's debug information (and without it, has no source lines).
deb_dump() {
    local debroot=$work/debroot build=$work/deb-dump-host dumps=$work/home/data/Lumafold/logs/viz
    dpkg -x "$dbgsym_deb" "$debroot" || return 1
    cmake -S "$here/dump_host" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_PREFIX_PATH="$debroot/usr" && cmake --build "$build" || return 1
    rm -rf "$dumps/plinth_dump_host"
    in_home env LD_LIBRARY_PATH="$debroot/usr/lib/$multiarch" "$build/plinth_dump_host" ||
        return 1
    local dump reading
    dump=$(ls "$dumps"/plinth_dump_host/*.dmp) || return 1
    reading=$(read_dump "$dump" "$debroot/usr/lib/debug" "$build") || return 1
    echo "$reading"
    expect_readable "$reading" libplinth.so.$major plinth_dump_host || return 1
    reading=$(read_dump "$dump" "$build")
    echo "without the debug information:"
    echo "$reading"
    expect_no_lines "$reading" libplinth.so.$major
}

check deb-fields deb_fields
check deb-contents deb_contents
check deb-lintian deb_lintian
check deb-consumers deb_consumers
check deb-dump deb_dump

# ---- win32 zip ------------------------------------------------------------------------------

zipdir=$work/zip/plinth-$version-win32
export WINEPREFIX=$root/build/package-win32/wineprefix
wine_run=$root/cmake/wine-run.sh
runtime_dll=$(i686-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)

zip_contents() {
    mkdir -p "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip") || return 1
    local file
    for file in bin/plinth.dll bin/plinth-settings.exe lib/plinth.lib lib/plinth.dll.a \
                lib/plinth.def include/plinth/plinth.h include/plinth/version.h \
                lib/cmake/plinth/plinthConfig.cmake lib/pkgconfig/plinth.pc \
                share/doc/plinth/breakpad-LICENSE.txt debug/plinth.dll.debug; do
        [ -f "$zipdir/$file" ] || { echo "no $file in the zip"; return 1; }
    done
    # The DLL ships stripped and links its debug file.
    local sections
    sections=$(i686-w64-mingw32-objdump -h "$zipdir/bin/plinth.dll")
    if grep -q '\.debug_info' <<<"$sections"; then
        echo "plinth.dll carries its debug information"
        return 1
    fi
    expect_in "$sections" .gnu_debuglink &&
        expect_in "$(i686-w64-mingw32-objdump -h "$zipdir/debug/plinth.dll.debug")" .debug_info
}

# $1: source folder, $2: build folder, the rest: configure options. A mingw host against the zip.
mingw_host() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        --toolchain "$root/cmake/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$zipdir" \
        "-DCMAKE_EXE_LINKER_FLAGS=-static-libgcc -static-libstdc++" "$@" &&
        cmake --build "$build" && cp "$runtime_dll" "$build/"
}

zip_mingw_consumer() {
    local build=$work/zip-consumer
    mingw_host "$root/tests/consumer" "$build" -DPLINTH_CONSUMER_EXPECTED_VERSION="$version" &&
        env WINEPATH="Z:$zipdir/bin" "$wine_run" "$build/plinth_consumer.exe"
}

zip_msvc_host() {
    bash "$root/tests/msvc_host/lane.sh" build "$zipdir" "$work/msvc-host" &&
        bash "$root/tests/msvc_host/lane.sh" run "$work/msvc-host" "$wine_run"
}

# A dump that the dump host asks for from inside the stripped DLL.
zip_dump() {
    local build=$work/zip-dump-host dumps
    mingw_host "$here/dump_host" "$build" || return 1
    dumps=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Lumafold/logs/viz)/plinth_dump_host
    rm -rf "$dumps"
    env WINEPATH="Z:$zipdir/bin" "$wine_run" "$build/plinth_dump_host.exe" || return 1
    local dump
    dump=$(ls "$dumps"/*.dmp) || return 1
    echo "dump: $dump"
    local reading
    reading=$(read_dump "$dump" "$zipdir" "$build") || return 1
    echo "$reading"
    expect_readable "$reading" plinth.dll plinth_dump_host.exe || return 1
    # Without the debug file the same frames are named, without source lines.
    mv "$zipdir/debug" "$zipdir/debug.away"
    reading=$(read_dump "$dump" "$zipdir/bin" "$build")
    mv "$zipdir/debug.away" "$zipdir/debug"
    echo "without the debug file:"
    echo "$reading"
    grep -qE '^ *0  plinth\.dll  CCrashHandler::writeDump' <<<"$reading" ||
        { echo "the frame of plinth.dll is not named"; return 1; }
    expect_no_lines "$reading" plinth.dll
}

check zip-contents zip_contents
check zip-mingw-consumer zip_mingw_consumer
check zip-msvc-host zip_msvc_host
check zip-dump zip_dump
bash "$root/cmake/wine-session.sh" stop "$WINEPREFIX"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
