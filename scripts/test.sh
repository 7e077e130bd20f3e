#!/usr/bin/env bash
# Installs what is missing, builds every target with warnings as errors, and
# runs every test: native, native under AddressSanitizer and ThreadSanitizer,
# and the Windows build under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -z "${TVX_TEST_SH_INSTALLED:-}" ]; then
  "$root/scripts/install-deps.sh"
  # The rest runs in a network namespace of its own where one can be made, so
  # that a run.sh demo, or the tests of another clone, keeps the fixed ports
  # (5050, 8050, 31843, 31880) meanwhile; one line says so where it cannot.
  TVX_TEST_SH_INSTALLED=1 exec "$root/cmake/in-private-network.sh" bash "$root/scripts/test.sh" "$@"
fi

"$root/scripts/format-check.sh"

jobs="$(nproc)"
failed=()
for preset in native native-asan native-tsan windows; do
  echo "=== $preset: build"
  # These presets sign in with the local OpenID Connect peer of the tests.
  "$root/scripts/build.sh" "$preset" -DTVX_WERROR=ON
  echo "=== $preset: test"
  if [ "$preset" = windows ]; then
    # A private Wine prefix per run; window tests need a display.
    export TVX_WINEPREFIX="$root/build/windows/wineprefix"
    # Made once here, so tests running side by side never race to create it.
    WINEPREFIX="$TVX_WINEPREFIX" WINEDEBUG=-all "$root/cmake/wine-prefix.sh"
    if ! xvfb-run -a "$root/cmake/wine-session.sh" ctest --preset windows -j "$jobs"; then
      failed+=("$preset")
    fi
  else
    if ! ctest --preset "$preset" -j "$jobs"; then failed+=("$preset"); fi
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: tests failed in: ${failed[*]}"
  exit 1
fi
echo "test.sh: every test passed (native, native-asan, native-tsan, windows)"
