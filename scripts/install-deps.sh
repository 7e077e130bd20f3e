#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet: Debian
# packages from scripts/apt-packages.txt, then the test peers' npm packages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
while read -r package; do
  case "$package" in ''|'#'*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done < "$root/scripts/apt-packages.txt"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's nodejs comes without npm (NodeSource's brings its own).
if ! command -v npm >/dev/null 2>&1; then
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm
fi

# Each folder under tests/peers with a package.json is one set of npm peers.
for manifest in "$root"/tests/peers/*/package.json; do
  [ -f "$manifest" ] || continue
  peers="$(dirname "$manifest")"
  if [ ! -d "$peers/node_modules" ]; then
    echo "install-deps: npm packages for $peers"
    (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
