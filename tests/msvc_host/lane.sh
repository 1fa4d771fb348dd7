#!/usr/bin/env bash
# The MSVC-ABI host lane: a host built by clang in Microsoft's ABI against the installed
# plinth, run under Wine beside the mingw-built plinth.dll. Steps (each one CTest test):
#   build   BUILD_DIR WORK_DIR   install BUILD_DIR into WORK_DIR/prefix, make the system import
#                                libraries, compile and link the host next to plinth.dll
#                                (BUILD_DIR may also be an installed tree: an unpacked package)
#   layout  WORK_DIR             every public interface's table, MSVC against Itanium
#   run     WORK_DIR WINE_RUN    the host, from a terminal (so its error stream is a console)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
step=$1
shift

case "$step" in
build)
    build_dir=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work/obj"
    if [ -f "$build_dir/CMakeCache.txt" ]; then
        cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
        prefix=$work/prefix
    else
        prefix=$build_dir
    fi
    test -f "$prefix/lib/plinth.lib" || { echo "no plinth.lib in the install tree" >&2; exit 1; }
    for def in "$here"/sdk/*.def; do
        llvm-dlltool -m i386 -k -d "$def" -l "$work/obj/$(basename "$def" .def).lib"
    done
    # -msse2: what Microsoft's compiler builds for by default (clang's own default is older).
    flags=(--target=i686-pc-windows-msvc -msse2 -mfpmath=sse -std=c++17 -fms-extensions
           -fms-compatibility -fexceptions -fcxx-exceptions -fno-threadsafe-statics -O1 -g0
           -Wall -Wextra -Werror -nostdlibinc -isystem "$here/stdinc" -I "$prefix/include")
    for source in "$here"/host/*.cpp; do
        clang++ "${flags[@]}" -c "$source" -o "$work/obj/$(basename "$source" .cpp).obj"
    done
    # The library's own import library, as an MSVC consumer links it.
    lld-link /nologo /subsystem:console /entry:hostEntry /nodefaultlib /incremental:no \
        /out:"$work/plinth_msvc_host.exe" "$work"/obj/*.obj "$prefix/lib/plinth.lib" \
        "$work/obj/kernel32.lib" "$work/obj/vcruntime140.lib" "$work/obj/ntdll.lib"
    cp "$prefix/bin/plinth.dll" "$work/"
    echo "built $work/plinth_msvc_host.exe against $prefix"
    ;;
layout)
    work=$1
    python3 "$here/check_layouts.py" --include "$work/prefix/include" --stdinc "$here/stdinc"
    ;;
layout-selftest)
    # The check must fail for a header that breaks the rule.
    if out=$(python3 "$here/check_layouts.py" --include "$here/layout_fixture" \
                 --stdinc "$here/stdinc" 2>&1); then
        echo "the layout check passed a header with a virtual destructor:" >&2
        echo "$out" >&2
        exit 1
    fi
    grep -q "IBrokenTimer" <<<"$out" || { echo "$out" >&2; exit 1; }
    grep -q "IOverloaded" <<<"$out" || { echo "$out" >&2; exit 1; }
    echo "the layout check refuses the broken fixture interfaces"
    ;;
run)
    work=$1 wine_run=$2
    # `script` gives the host a terminal, and Wine a real console; -e passes the exit code on.
    exec script -qfec "'$wine_run' '$work/plinth_msvc_host.exe'" /dev/null
    ;;
*)
    echo "lane.sh: unknown step $step" >&2
    exit 2
    ;;
esac
