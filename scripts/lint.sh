#!/usr/bin/env bash
# The maintainers' checks; each fails on any finding.
#   tidy   - clang-tidy with the committed .clang-tidy on the library's sources
#            (modules/plinth/src with the public headers, and tools/plinth-settings), each file
#            as its lane compiles it: the linux preset's compile database for the shared and
#            posix sources, the win32 preset's for the shared and win32 ones. Tests,
#            benchmarks, fuzz targets and examples are not checked.
#   format - clang-format --dry-run with the committed .clang-format on every tracked C++
#            source except the fixtures that are malformed on purpose.
# Configuring the two presets is all it builds (the databases and the generated headers).
# Runs PLINTH_LINT_JOBS clang-tidy processes at once (default: one per core).
# Usage: scripts/lint.sh [tidy|format ...]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

root=$PWD
jobs=${PLINTH_LINT_JOBS:-$(nproc)}
checks=("$@")
[ "${#checks[@]}" -gt 0 ] || checks=(tidy format)
mkdir -p build/lint

# Sources whose malformed text is what the test that reads them is about.
format_excluded=(':(exclude)tests/msvc_host/layout_fixture/**')

run_format() {
    local start=$SECONDS out=build/lint/format.txt
    git ls-files -z -- '*.cpp' '*.h' "${format_excluded[@]}" |
        xargs -0 -n 16 -P "$jobs" clang-format --dry-run -Werror >"$out" 2>&1 || true
    if [ -s "$out" ]; then
        cat "$out"
        echo "format: $(grep -c ': error: ' "$out") place(s) differ from .clang-format" \
             "(clang-format -i on the files named) ($((SECONDS - start)) s)"
        return 1
    fi
    echo "format: every tracked C++ source as .clang-format has it ($((SECONDS - start)) s)"
}

# build/lint/<lane>/compile_commands.json: the lane's entries for the library's sources, one
# per file, with command lines that clang reads as the lane's compiler does.
lane_database() {
    python3 - "$root" "build/$1/compile_commands.json" "build/lint/$1" <<'PY'
import json, os, shlex, subprocess, sys

root, source, target = sys.argv[1:]
LIBRARY = [os.path.join(root, p) + os.sep for p in ("modules/plinth/src", "tools/plinth-settings")]
# GCC options that clang does not know; none of them changes what the code means.
GCC_ONLY = ("-mtls-dialect=",)


def cross_arguments(compiler):
    """For a mingw compiler: its target, and its own C++ library and mingw's headers (from
    its search list), where clang would take the host's."""
    run = lambda *args, **kw: subprocess.run([compiler, *args], capture_output=True,
                                             text=True, check=True, **kw)
    machine = run("-dumpmachine").stdout.strip()
    if "mingw" not in machine:
        return []
    listing = run("-E", "-x", "c++", "-", "-v", input="").stderr.splitlines()
    first = listing.index("#include <...> search starts here:") + 1
    folders = [os.path.realpath(line.strip())
               for line in listing[first:listing.index("End of search list.")]]
    result = ["--target=" + machine]
    for folder in folders:
        if "/c++" in folder:
            result.append("-isystem" + folder)
        elif "/lib/gcc/" not in folder:  # GCC's own intrinsics headers: clang has its own
            result.append("--sysroot=" + os.path.dirname(folder))
    return result


entries, seen, extra = [], set(), {}
for entry in json.load(open(source)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path in seen or not any(path.startswith(folder) for folder in LIBRARY):
        continue
    seen.add(path)
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    words = [word for word in words if not word.startswith(GCC_ONLY)]
    if words[0] not in extra:
        extra[words[0]] = cross_arguments(words[0])
    words[1:1] = extra[words[0]]
    entries.append({"directory": entry["directory"], "file": path, "arguments": words})
os.makedirs(target, exist_ok=True)
with open(os.path.join(target, "compile_commands.json"), "w") as out:
    json.dump(entries, out, indent=1)
PY
}

# Prints each finding once (a header's comes from every source that includes it) with the
# lane that found it, then the count per check; fails when there is any.
report_findings() {
    python3 - "$root/" "$@" <<'PY'
import re, sys

root, outputs = sys.argv[1], sys.argv[2:]
FINDING = re.compile(r"^\S+:\d+:\d+: (?:warning|error): .*\[([^\],]+)[^\]]*\]$")
shown, counts = set(), {}
for output in outputs:
    lane = output.split("/")[-2]
    blocks = []
    for line in open(output, errors="replace").read().splitlines():
        if FINDING.match(line):
            blocks.append([line])
        elif blocks:
            blocks[-1].append(line)
    for block in blocks:
        if block[0] not in shown:
            shown.add(block[0])
            check = FINDING.match(block[0]).group(1)
            counts[check] = counts.get(check, 0) + 1
            print(f"[{lane}] " + "\n".join(block).replace(root, ""))
for check, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
    print(f"tidy: {count:4} {check}")
sys.exit(1 if counts else 0)
PY
}

run_tidy() {
    local start=$SECONDS lane status=0
    for lane in linux win32; do
        if ! cmake --preset "$lane" >"build/lint/configure-$lane.txt" 2>&1; then
            cat "build/lint/configure-$lane.txt"
            echo "tidy: configuring the $lane preset failed"
            return 1
        fi
        lane_database "$lane"
    done
    echo "tidy: $(clang-tidy --version | sed -n 's/.*LLVM version /clang-tidy /p'), $jobs jobs"
    for lane in linux win32; do
        # See .clang-tidy: wchar_t is signed on Linux, and that check takes it for a char.
        local lane_checks=()
        [ "$lane" != linux ] || lane_checks=(--checks=-bugprone-signed-char-misuse)
        python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])): print(entry["file"])' \
            "build/lint/$lane/compile_commands.json" |
            xargs -d '\n' -n 1 -P "$jobs" clang-tidy -p "build/lint/$lane" --quiet \
                "${lane_checks[@]}" >"build/lint/$lane/tidy.txt" \
                2>"build/lint/$lane/tidy-stderr.txt" || status=1
    done
    report_findings build/lint/linux/tidy.txt build/lint/win32/tidy.txt || status=1
    if [ "$status" -ne 0 ]; then
        # What clang-tidy said besides its findings (a source it could not parse, say).
        grep -h -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' \
            build/lint/linux/tidy-stderr.txt build/lint/win32/tidy-stderr.txt || true
        echo "tidy: findings on the library's sources ($((SECONDS - start)) s)"
        return 1
    fi
    echo "tidy: nothing found on the library's sources, linux and win32 ($((SECONDS - start)) s)"
}

start=$SECONDS
failed=()
for check in "${checks[@]}"; do
    case "$check" in
        tidy) run_tidy || failed+=(tidy) ;;
        format) run_format || failed+=(format) ;;
        *) echo "lint: unknown check $check (tidy or format)"; exit 2 ;;
    esac
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "lint FAILED: ${failed[*]} ($((SECONDS - start)) s)"
    exit 1
fi
echo "lint passed: ${checks[*]} ($((SECONDS - start)) s)"
