#!/usr/bin/env bash
# The main job: installs what is missing, builds the development configuration,
# starts the local OpenID Connect provider (tests/peers/oauth; its test CA is
# trusted for the run only), signs in through the module's own browser sign-in
# (tervanix-sign-in), and runs the bridge in hostsim on two charts replaying
# the sample tapes, with the viewer page on http://127.0.0.1:8050/, until
# Ctrl-C. Every process it started is stopped at the end and the CA untrusted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'USAGE'
usage: bash scripts/run.sh [run.sh options] [hostsim options]
Builds the bridge, signs in at the local identity provider, and relays the
sample tapes ESZ5 and NQZ5 on ws://localhost:5050/ until Ctrl-C. Open the
printed viewer address to watch them trade.

  --no-sign-in        run signed out: the bridge lists no feeds and relays nothing
  --headless-sign-in  sign in with a headless browser as the demo trader, even
                      with a display (without one, that is what happens)
  --port N            the bridge's WebSocket port (default 5050)
  --viewer-port N     the viewer page's port (default 8050)
  --prebuilt DIR      use the build tree DIR as it is: no installing, no build
  --help              this text

Every option after these goes to hostsim (see build/native/bin/hostsim --help),
for example --duration 30 to stop after 30 seconds.
USAGE
}

sign_in=1
headless=0
port=5050
viewer_port=8050
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sign-in) sign_in=0; shift ;;
    --headless-sign-in) headless=1; shift ;;
    --port) port="$2"; shift 2 ;;
    --viewer-port) viewer_port="$2"; shift 2 ;;
    --prebuilt) build="$(cd "$2" && pwd)"; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) break ;;
  esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

if [ -z "$build" ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh" native
  build="$root/build/native"
fi
bin="$build/bin"

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# The run keeps its sign-in and status file apart from the user's own.
run_dir="$build/run"
mkdir -p "$run_dir"
: >"$run_dir/pids"
export XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/data" TVX_RUN_DIR="$run_dir"
peer_work="$run_dir/oauth-peer"
peer_started=0

cleanup() {
  local code=$?
  trap - EXIT INT TERM
  while read -r pid; do
    # Each helper leads a process group of its own (its browser included).
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done <"$run_dir/pids"
  while read -r pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done <"$run_dir/pids"
  if [ "$peer_started" = 1 ]; then
    as_root "$root/tests/peers/oauth/peer.sh" stop "$peer_work"
    echo "run.sh: stopped the local identity provider; its test CA is no longer trusted"
  fi
  echo "run.sh: every process it started has stopped"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a helper in a process group of its own, so that the terminal's Ctrl-C
# reaches hostsim alone and cleanup stops each helper with all it started.
# Its output goes to LOG, or to run.sh's own with "-".
start_helper() {
  local log="$1"
  shift
  if [ "$log" = - ]; then
    setsid "$@" </dev/null &
  else
    setsid "$@" >>"$log" 2>&1 </dev/null &
  fi
  echo $! >>"$run_dir/pids"
}

# Trusting a CA for the machine needs root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "$sign_in" = 1 ]; then
  if [ "$(cache_value TVX_LOGIN_HOST)" != localhost ]; then
    echo "run.sh: $build signs in at the production identity provider; use a development" \
         "build (the native preset) or --no-sign-in" >&2
    exit 2
  fi
  token_port="$(cache_value TVX_TOKEN_PORT)"
  authority="/$(cache_value TVX_TENANT_DOMAIN)/B2C_1A_susi_deeplink/oauth2/v2.0"
  echo "run.sh: starting the local identity provider on https://localhost:$token_port"
  peer_started=1
  as_root "$root/tests/peers/oauth/peer.sh" start "$peer_work" "$token_port" "$authority" \
    "$(cache_value TVX_CLIENT_ID)" "$(cache_value TVX_REDIRECT_URI)" \
    http://127.0.0.1:31880/callback
  # A fresh provider knows no earlier sign-in: sign in anew.
  "$bin/tervanix-sign-in" sign-out >/dev/null
  if [ "$headless" = 1 ]; then
    echo "run.sh: signing in with a headless browser as the demo trader"
    TVX_RUN_SPKI="$(openssl x509 -in "$peer_work/server.crt" -pubkey -noout |
      openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)" \
      PATH="$root/scripts/run/bin:$PATH" "$bin/tervanix-sign-in" sign-in
  else
    echo "run.sh: sign in in the browser that opens (the local provider signs in the demo" \
         "trader; the browser may ask you to accept its test certificate first)"
    "$bin/tervanix-sign-in" sign-in
  fi
  "$bin/tervanix-sign-in" status
fi

start_helper "$run_dir/viewer-server.log" \
  /usr/bin/python3 -m http.server "$viewer_port" --bind 127.0.0.1 --directory "$root/tools/viewer"
start_helper - /usr/bin/python3 -u "$root/scripts/run/message_counter.py" "$port"
viewer="http://127.0.0.1:$viewer_port/"
[ "$port" = 5050 ] || viewer="$viewer?port=$port"
echo "run.sh: the viewer page: $viewer"

charts=()
for symbol in ESZ5 NQZ5; do
  charts+=(--chart "$symbol:tick=0.25:port=$port:window=no:speed=loop:tape=$root/samples/$symbol.tape")
done
"$bin/hostsim" "${charts[@]}" "$@"
