#!/usr/bin/env bash
# Runs scripts/check-layers.sh on a copy of the tree: clean, it passes; with one include that
# breaks a row of the table planted at a time, it fails and names the file, the line and the
# include.
set -uo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

copy_tree() {
    rm -rf "$work/tree" && mkdir -p "$work/tree"
    (cd "$source_root" && tar cf - --exclude=build --exclude=node_modules --exclude=corpus \
        docs scripts modules tools tests bench fuzz examples) | tar xf - -C "$work/tree"
}

copy_tree
if ! out=$(bash "$work/tree/scripts/check-layers.sh" "$work/tree" 2>&1); then
    echo "FAIL: the tree as it is does not pass:"; echo "$out"; failures=$((failures + 1))
fi

# file | planted line | what the report must say
cases=(
    'modules/plinth/src/text.cpp|#include "logger_impl.h"|modules/plinth/src/text.cpp:1: includes "logger_impl.h"'
    'modules/plinth/src/text.cpp|#include "platform/../logger_impl.h"|modules/plinth/src/text.cpp:1: includes "platform/../logger_impl.h"'
    'modules/plinth/src/text.cpp|#include <plinth/logging.h>|modules/plinth/src/text.cpp:1: includes "plinth/logging.h"'
    'modules/plinth/src/platform/posix/time.cpp|#include "logger_impl.h"|modules/plinth/src/platform/posix/time.cpp:1: includes "logger_impl.h"'
    'modules/plinth/src/platform/win32/time.cpp|#include "platform/posix/signal_stack.h"|modules/plinth/src/platform/win32/time.cpp:1: includes "platform/posix/signal_stack.h"'
    'modules/plinth/include/plinth/time.h|#include "plinth/logging.h"|modules/plinth/include/plinth/time.h:1: includes "plinth/logging.h"'
    'tools/plinth-settings/main.cpp|#include "platform/platform.h"|tools/plinth-settings/main.cpp:1: includes "platform/platform.h"'
    'bench/bench_paths.cpp|#include "check.h"|bench/bench_paths.cpp:1: includes "check.h"'
    'examples/host/main.cpp|#include "text.h"|examples/host/main.cpp:1: includes "text.h"'
    'tests/time/time_test.cpp|#include "platform/posix/signal_stack.h"|tests/time/time_test.cpp:1: includes "platform/posix/signal_stack.h"'
    'modules/plinth/src/unlisted_room.cpp||modules/plinth/src/unlisted_room.cpp: no row of the table covers this file'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r file planted expected <<<"$entry"
    copy_tree
    target="$work/tree/$file"
    { [ -n "$planted" ] && echo "$planted"; [ -f "$target" ] && cat "$target"; } >"$target.new"
    mv "$target.new" "$target"
    if out=$(bash "$work/tree/scripts/check-layers.sh" "$work/tree" 2>&1); then
        echo "FAIL: '$planted' in $file passed the check"; failures=$((failures + 1))
    elif ! grep -qF -- "$expected" <<<"$out"; then
        echo "FAIL: '$planted' in $file: the report does not say '$expected':"; echo "$out"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "layer check: ${#cases[@]} planted includes caught, clean tree passes"
exit "$failures"
