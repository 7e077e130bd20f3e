#!/usr/bin/env bash
# Runs a Windows executable under Wine with a prefix private to the build tree.
# TVX_WINEPREFIX is set by the test scripts; the default suits a manual run.
set -euo pipefail
export WINEPREFIX="${TVX_WINEPREFIX:-${TMPDIR:-/tmp}/tervanix-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
fi
exec wine "$@"
