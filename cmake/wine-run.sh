#!/usr/bin/env bash
# Runs a Windows executable under Wine with the prefix of the build tree that holds it.
set -e
exe="$1"
dir=$(cd "$(dirname "$exe")" && pwd)
while [ "$dir" != / ] && [ ! -d "$dir/wineprefix" ]; do dir=$(dirname "$dir"); done
if [ -z "${WINEPREFIX:-}" ]; then
    [ -d "$dir/wineprefix" ] || { echo "wine-run: no wineprefix above $exe" >&2; exit 125; }
    export WINEPREFIX="$dir/wineprefix"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
