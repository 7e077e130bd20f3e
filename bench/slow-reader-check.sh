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
. "$root/scripts/test-identity-provider.sh"
use_test_identity_provider slow-reader
"$build/bin/tervanix-sign-in" sign-in
/usr/bin/python3 -u "$root/bench/slow_reader_check.py" --hostsim "$build/bin/hostsim" "$@"
