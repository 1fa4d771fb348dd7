#!/usr/bin/env bash
# The Wine session of a build tree's prefix: its server and Wine's own services.
#
#   wine-session.sh start PREFIX    a fresh session that stays up until `stop` (the tests' setup)
#   wine-session.sh ensure PREFIX   a session unless one is up; it ends a minute after its last
#                                   process (what the runner does before every start)
#   wine-session.sh stop PREFIX     ends the session
#
# The first process of a session starts services.exe, winedevice.exe, explorer.exe and the rest,
# which inherit its standard streams and hold them until the session ends: a test that happened
# to start the session would keep its runner reading its output long after it passed. So a
# session is only ever started here, in one place at a time, with its output in a log of its own,
# and it is whole (its services up) before any test process runs in it.
set -u
action=${1:?action} prefix=${2:?prefix}
export WINEPREFIX=$prefix
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
log="$prefix/session.log"

# $1: the server's persistence argument. Holds the prefix's session lock throughout, so that
# nobody starts a process in a session whose services are still coming up.
start_session() {
    exec 9>>"$prefix/session.lock"
    flock 9
    wineserver "$1" </dev/null >>"$log" 2>&1 9>&-
    case $? in
    0) ;;
    2) return 0 ;; # one is up already, whole: it was started under this lock
    *) echo "wine-session: the server did not start; see $log" >&2; return 1 ;;
    esac
    # The first process brings the services up and returns once they are.
    if ! wine cmd /c exit </dev/null >>"$log" 2>&1 9>&-; then
        echo "wine-session: the session's first process failed; see $log" >&2
        return 1
    fi
}

case $action in
start)
    [ -d "$prefix" ] || { echo "wine-session: no prefix $prefix" >&2; exit 1; }
    # A session left from before may end in the middle of the tests: begin with one of ours.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    : >"$log"
    start_session -p
    ;;
ensure)
    start_session -p60
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "wine-session: unknown action $action" >&2
    exit 2
    ;;
esac
