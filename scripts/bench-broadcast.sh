#!/usr/bin/env bash
# The broadcast benchmark (bench/README.md): installs what is missing, builds
# bench/ in a release tree of its own, and runs broadcast_bench with the server
# side on core 0 and the reading clients on core 1. Extra arguments go to
# broadcast_bench (for example --rounds 5 or --clients 10).
# Never part of the tests: it takes a minute or two and wants a quiet machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_BENCH=ON \
  -DTVX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target broadcast_bench broadcast_reader
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$build/bin/broadcast_bench" --reader "$build/bin/broadcast_reader" \
  --node-script "$root/bench/node_broadcast.mjs" "$@"
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
