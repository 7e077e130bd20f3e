#!/usr/bin/env bash
# wine-session.sh COMMAND [ARGUMENTS...]: runs COMMAND (the Windows tests)
# inside one Wine session that is booted before it and kept up until it ends.
# The first program of a new Wine session starts wineboot and waits for it to
# finish updating the prefix, for up to two minutes; on a new prefix that
# program was whichever test came first, which then stalled (base_tests took
# 151 s instead of 5) while the others started beside an unfinished prefix.
# Booting here, with the display of the tests, leaves no test to do it.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
export WINEPREFIX="${TVX_WINEPREFIX:?TVX_WINEPREFIX names the prefix of the tests}"
export WINEDEBUG="${WINEDEBUG:--all}"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
"$here/wine-run.sh" cmd /c exit
"$@"
