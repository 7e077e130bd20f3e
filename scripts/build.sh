#!/usr/bin/env bash
# build.sh PRESET [cmake -D options...]: configures (once) and builds one preset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="$1"
shift
cd "$root"
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset"
