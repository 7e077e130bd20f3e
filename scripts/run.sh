#!/usr/bin/env bash
# The main job: installs what is missing, builds the module and hostsim as
# shipped, and runs the bridge on two charts replaying the sample tapes, serving
# ws://localhost:5050/ and printing the host's message log, until Ctrl-C.
# Extra arguments go to hostsim (for example --duration 30).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native-release
exec "$root/build/native-release/bin/hostsim" \
  --chart "ESZ5:tick=0.25:port=5050:tape=$root/samples/ESZ5.tape" \
  --chart "NQZ5:tick=0.25:port=5050:tape=$root/samples/NQZ5.tape" \
  "$@"
