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
# The session is started apart from this process, so Wine's services never hold its output.
bash "$(dirname "${BASH_SOURCE[0]}")/wine-session.sh" ensure "$WINEPREFIX"
exec wine "$@"
