#!/usr/bin/env bash
# The main job: installs what is missing, builds the module and hostsim, and
# runs the bridge on two charts, printing the host's message log, until Ctrl-C.
# Extra arguments go to hostsim (for example --duration 30).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native -DTVX_BUILD_TESTS=OFF
exec "$root/build/native/bin/hostsim" \
  --chart ESZ5:tick=0.25:port=5050 \
  --chart NQZ5:tick=0.25:port=5050 \
  "$@"
