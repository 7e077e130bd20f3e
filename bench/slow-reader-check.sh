#!/usr/bin/env bash
# slow-reader-check.sh [ARGS]: bench/slow_reader_check.py with hostsim signed
# in, the way scripts/soak.sh does it: the development build, the tests'
# identity provider (tests/peers/oauth, started here and stopped at the end),
# folders of its own. ARGS go to slow_reader_check.py. Prints figures, checks
# nothing; never part of the tests.
#
# It uses ports 31843 (identity provider), 31880 and 47340: run it in a network
# namespace of its own, e.g.
#   unshare -n bash -c 'ip link set lo up && bench/slow-reader-check.sh'
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
cmake --preset native >/dev/null
cmake --build --preset native --target tervanix hostsim tervanix-sign-in

build="$root/build/native"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
port="$(setting TVX_TOKEN_PORT)"
peer="$build/slow-reader-peer"
"$root/tests/peers/oauth/peer.sh" start "$peer" "$port" \
  "/$(setting TVX_TENANT_DOMAIN)/B2C_1A_susi_deeplink/oauth2/v2.0" "$(setting TVX_CLIENT_ID)" \
  "$(setting TVX_REDIRECT_URI)" http://127.0.0.1:31880/callback
trap '"$root/tests/peers/oauth/peer.sh" stop "$peer"' EXIT

export XDG_CONFIG_HOME="$build/slow-reader-home/config" XDG_DATA_HOME="$build/slow-reader-home/data"
export TVX_OAUTH_PEER_URL="https://localhost:$port" NODE_EXTRA_CA_CERTS="$peer/ca.crt"
export PATH="$root/tests/peers/oauth/bin:$PATH" PYTHONDONTWRITEBYTECODE=1
"$build/bin/tervanix-sign-in" sign-in
/usr/bin/python3 -u "$root/bench/slow_reader_check.py" --hostsim "$build/bin/hostsim" "$@"
