#!/usr/bin/env bash
# Reads a minidump of either lane in one command: the crash reason (or "requested") and the
# stack of the thread that crashed or asked for the dump, one frame a line with module,
# function and file:line (docs/crash-dumps.md).
# Usage: scripts/read-dump.sh DUMP [BINARY_OR_SYMBOL_DIR ...]
# Binaries and Breakpad symbol files given (or found in folders given), the build tree's
# binaries (build/*/bin) and the files at the paths the dump records are matched to the dump's
# modules by their ids. Environment: PLINTH_DUMP_SYMS, a dump_syms to use; PLINTH_DUMP_BUILD_ROOT,
# the folder whose */bin are searched (default build/; empty: none, as on a host's machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 DUMP [BINARY_OR_SYMBOL_DIR ...]" >&2
    exit 2
fi
tools="$root/node_modules/minidump/bin/linux-x64"
stackwalk="$tools/minidump_stackwalk"
[ -x "$stackwalk" ] || { echo "read-dump: no $stackwalk (run scripts/setup.sh)" >&2; exit 2; }

# Linux modules need Breakpad's symbol-file writer, which the Linux presets build from the
# pinned sources; built here (once) when no build tree has it.
dump_syms="${PLINTH_DUMP_SYMS:-}"
# grep reads to the end: with pipefail, a grep -q that quits early would fail the test when
# the dump's listing outgrows the pipe and the stack walker gets SIGPIPE.
if [ -z "$dump_syms" ] && "$stackwalk" -m "$1" 2>/dev/null | grep '^OS|Linux|' >/dev/null; then
    for candidate in "$root"/build/linux/bin/dump_syms "$root"/build/*/bin/dump_syms; do
        if [ -x "$candidate" ]; then dump_syms="$candidate"; break; fi
    done
    if [ -z "$dump_syms" ]; then
        echo "read-dump: building dump_syms (cmake --preset linux)" >&2
        (cd "$root" && cmake --preset linux >/dev/null &&
            cmake --build --preset linux --target breakpad_dump_syms >/dev/null) >&2
        dump_syms="$root/build/linux/bin/dump_syms"
    fi
fi

# Windows modules are unwound by lldb with their DWARF call-frame tables when it is there
# (scripts/setup.sh installs it), else along their frame pointers by minidump_stackwalk.
lldb=$(command -v lldb-16 || command -v lldb || true)

build_root=${PLINTH_DUMP_BUILD_ROOT-$root/build}
settings=$(mktemp)
trap 'rm -f "$settings"' EXIT
python3 - "$settings" <<PY
import json, sys
json.dump({"stackwalk": "$stackwalk", "minidump_dump": "$tools/minidump_dump",
           "dump_syms": "$dump_syms", "addr2line": "i686-w64-mingw32-addr2line",
           "cxxfilt": "c++filt", "lldb": "$lldb", "build_root": "$build_root"}, open(sys.argv[1], "w"))
PY
python3 "$root/scripts/read_dump.py" "$settings" "$@"
