#!/usr/bin/env bash
# soak.sh [MINUTES]: the soak run, 10 minutes unless told otherwise. hostsim
# signs in against the tests' identity provider (tests/peers/oauth, started
# here and stopped at the end), two charts generate 5,000 records a second
# each, and 63 WebSocket clients connect: raw sockets, node's ws and Python's
# websockets, a few coming and going all the time, one that stops reading.
# Reports every 10 s and at the end: what each kept client received against
# what the bridge sent, the drops (only the stalled client may be dropped),
# hostsim's resident memory (flat within 5 MB after the first minute) and CPU.
# Exits 1 when one of those does not hold (tests/e2e/soak.py). hostsim's output
# and every client's result are kept in build/native/soak-hostsim.log and
# build/native/soak-results.jsonl.
#
# It uses ports 31843 (identity provider), 31880 and 47330: run it where no
# test run needs them at the same time, e.g. in a network namespace of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
minutes="${1:-10}"

"$root/scripts/install-deps.sh"
# The development build: it signs in with the tests' identity provider.
cmake --preset native >/dev/null
cmake --build --preset native --target tervanix hostsim tervanix-sign-in soak_clients

build="$root/build/native"
. "$root/scripts/test-identity-provider.sh"
use_test_identity_provider soak
/usr/bin/python3 -u "$root/tests/e2e/soak.py" --hostsim "$build/bin/hostsim" \
  --sign-in-tool "$build/bin/tervanix-sign-in" --soak-clients "$build/bin/soak_clients" \
  --peers "$root/tests/peers/ws" --seconds "$((minutes * 60))" \
  --hostsim-log "$build/soak-hostsim.log" --results "$build/soak-results.jsonl"
