#!/usr/bin/env bash
# The main job: installs what is missing, builds the development configuration,
# starts the local OpenID Connect provider (tests/peers/oauth; its test CA is
# trusted for the run only), signs in through the module's own browser sign-in
# (tervanix-sign-in), and runs the bridge in hostsim on two charts replaying
# the sample tapes, with the viewer page on http://127.0.0.1:8050/, until
# Ctrl-C. One Ctrl-C at any step stops every process it started and untrusts
# the CA. One run per build tree at a time; its sign-in lives in the tree's
# run/ folder, never in the user's own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Started with Ctrl-C ignored (as a background command of a script, for one),
# bash could neither trap it nor hand it on: the sign-in would wait on through
# it and only hostsim would stop. The run starts again with it restored, so
# that a Ctrl-C stops it at every step.
sig_ignored="$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status 2>/dev/null || true)"
if [ -n "$sig_ignored" ] && (( 0x$sig_ignored & 2 )) && [ -z "${TVX_RUN_SIGINT_RESTORED:-}" ]; then
  TVX_RUN_SIGINT_RESTORED=1 exec env --default-signal=INT bash "${BASH_SOURCE[0]}" "$@"
fi

usage() {
  cat <<'USAGE'
usage: bash scripts/run.sh [run.sh options] [hostsim options]
Builds the bridge, signs in at the local identity provider, and relays the
sample tapes ESZ5 and NQZ5 on ws://localhost:5050/ until Ctrl-C. Open the
printed viewer address to watch them trade.

  --no-sign-in        run signed out: the bridge lists no feeds and relays nothing
  --headless-sign-in  sign in with a headless browser as the demo trader, even
                      with a display (without one, that is what happens)
  --port N            the bridge's WebSocket port, 1024 to 65535 (default 5050)
  --viewer-port N     the viewer page's port, 1024 to 65535 (default 8050)
  --prebuilt DIR      use the build tree DIR as it is: no installing, no build
                      (otherwise it builds hostsim, the module and
                      tervanix-sign-in in build/native)
  --help              this text

Every option after these goes to hostsim (see build/native/bin/hostsim --help),
for example --duration 30 to stop after 30 seconds. Every argument, and every
port the run needs, is checked before anything is installed, built or started.

The run keeps its lock, sign-in and logs in BUILD/run; TVX_RUN_DIR=DIR in the
environment puts them in DIR instead.
USAGE
}

# A wrong argument is reported before anything is installed, built or started.
bad_argument() {
  echo "run.sh: $*" >&2
  echo "run.sh: see bash scripts/run.sh --help" >&2
  exit 2
}

# NAME VALUE: the bridge's input holds ports to 1024-65535; the viewer's port
# is held to the same, so neither needs root.
check_port() {
  if ! [[ "$2" =~ ^[0-9]{1,5}$ ]] || [ "$((10#$2))" -lt 1024 ] || [ "$((10#$2))" -gt 65535 ]; then
    bad_argument "$1 takes a port number from 1024 to 65535, not \"$2\""
  fi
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
    --port|--viewer-port|--prebuilt)
      [ $# -ge 2 ] || bad_argument "$1 needs a value"
      case "$1" in
        --port) check_port "$1" "$2"; port="$((10#$2))" ;;
        --viewer-port) check_port "$1" "$2"; viewer_port="$((10#$2))" ;;
        --prebuilt)
          for file in CMakeCache.txt bin/hostsim bin/tervanix-sign-in; do
            [ -f "$2/$file" ] || bad_argument "--prebuilt $2: no $file there (a built tree, such as build/native)"
          done
          build="$(cd "$2" && pwd)" ;;
      esac
      shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) break ;;
  esac
done
[ "$port" != "$viewer_port" ] || bad_argument "--port and --viewer-port are both $port"
# What is left goes to hostsim.
hostsim_args=("$@")
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then
  bad_argument "unknown argument \"$1\" (options begin with --)"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

charts=()
for symbol in ESZ5 NQZ5; do
  charts+=(--chart "$symbol:tick=0.25:port=$port:window=no:speed=loop:tape=$root/samples/$symbol.tape")
done

# hostsim's options, values included, are checked by hostsim itself (its
# parser, the tapes, the inputs against the study's limits), with the charts
# the run adds, so that no list here can drift from it. The tree's hostsim
# does it when it can (a build older than --check-options cannot); otherwise
# the one built next does, right after the build, before anything starts.
check_hostsim_options() {
  local said
  if ! said="$("$1" --check-options "${charts[@]}" "${hostsim_args[@]}" 2>&1 >/dev/null)"; then
    bad_argument "$said"
  fi
}
tree="${build:-$root/build/native}"
if [ -x "$tree/bin/hostsim" ]; then
  [[ "$("$tree/bin/hostsim" --help)" != *--check-options* ]] || check_hostsim_options "$tree/bin/hostsim"
elif [ "${#hostsim_args[@]}" -gt 0 ]; then
  echo "run.sh: hostsim is not built yet: it checks its options once it is"
fi

# The identity provider's port is the build's; an unbuilt tree gets the
# native preset's.
if [ -n "$build" ]; then
  login_host="$(sed -n 's/^TVX_LOGIN_HOST:[A-Z]*=//p' "$tree/CMakeCache.txt")"
  token_port="$(sed -n 's/^TVX_TOKEN_PORT:[A-Z]*=//p' "$tree/CMakeCache.txt")"
else
  login_host=localhost
  token_port="$(sed -n 's/^ *"TVX_TOKEN_PORT": *"\([0-9]*\)".*/\1/p' "$root/CMakePresets.json")"
fi
callback_port=31880
if [ "$sign_in" = 1 ]; then
  if [ "$login_host" != localhost ]; then
    echo "run.sh: $build signs in at the production identity provider; use a development" \
         "build (the native preset) or --no-sign-in" >&2
    exit 2
  fi
  for taken in "--port $port" "--viewer-port $viewer_port"; do
    case "${taken#* }" in
      "$token_port") bad_argument "$taken is the local identity provider's port" ;;
      "$callback_port") bad_argument "$taken is the sign-in's callback port" ;;
    esac
  done
fi

# One run per build tree at a time: a second would stop the first's identity
# provider, sign it out and take its ports. The lock is taken before anything
# else is touched and holds the pid of the run that has it; the processes the
# run starts never get it (9>&-), so none of them can keep it past the run.
# TVX_RUN_DIR puts the run's folder (lock, sign-in, logs) elsewhere, as
# run.sh's own test does so as not to meet a real run of the same tree.
run_dir="${TVX_RUN_DIR:-$tree/run}"
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd)"
exec 9>>"$run_dir/lock"
if ! flock -n 9; then
  holder=""
  for _ in 1 2 3 4 5; do
    holder="$(cat "$run_dir/lock" 2>/dev/null || true)"
    [ -z "$holder" ] || break
    sleep 0.2  # it has the lock, but has not written its pid yet
  done
  echo "run.sh: another run (pid ${holder:-unknown}) is using $run_dir; stop it first" \
       "(Ctrl-C in its terminal), or give this one a build tree of its own with --prebuilt" >&2
  exit 1
fi
echo $$ >"$run_dir/lock"

# Something else on a port the run needs: say so now, before anything is
# installed, built or started, rather than relay into someone else's server,
# count someone else's messages or sign in at someone else's provider.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
check_free() {
  if port_in_use "$2"; then
    echo "run.sh: port $2 ($1) is in use by another program; $3" >&2
    exit 1
  fi
}
check_free "the bridge's WebSocket server" "$port" "choose another with --port"
check_free "the viewer page" "$viewer_port" "choose another with --viewer-port"
if [ "$sign_in" = 1 ]; then
  check_free "the local identity provider" "$token_port" \
    "is a sign-in test or another run.sh running? (or run with --no-sign-in)"
  check_free "the sign-in's callback" "$callback_port" \
    "is another sign-in running? (or run with --no-sign-in)"
fi

: >"$run_dir/pids"
peer_work="$run_dir/oauth-peer"
peer_started=0

# Trusting a CA for the machine needs root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# A process of the run still there: running (not a zombie waiting to be
# reaped), or the leader of a group with members left.
still_running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
  { [ -n "$state" ] && [ "$state" != Z ]; } || pgrep -g "$1" >/dev/null 2>&1
}

cleanup() {
  local code=$?
  # A second Ctrl-C, or the terminal closing, must not cut the cleanup short
  # and leave the CA trusted; nor may an echo to a terminal that is gone.
  trap '' INT TERM HUP
  trap - EXIT
  set +e
  local pids=() names=() pid name left=() waiting=() i
  while read -r pid name; do
    pids+=("$pid")
    names+=("$name")
  done <"$run_dir/pids"
  # Said at once, before the wait: stopping takes seconds, untrusting the CA
  # most of them.
  for i in "${!pids[@]}"; do still_running "${pids[$i]}" && waiting+=("${names[$i]}"); done
  if [ "$peer_started" = 1 ]; then
    waiting+=("the local identity provider to stop and its test CA to leave the trusted roots (about 10 s)")
  fi
  if [ "${#waiting[@]}" -gt 0 ]; then
    printf -v name '%s, ' "${waiting[@]}"
    echo "run.sh: stopping; waiting for ${name%, }"
  fi
  for pid in "${pids[@]}"; do
    # Each helper leads a process group of its own (its browser included);
    # the steps (the sign-in, hostsim) are plain children.
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  done
  # hostsim closes its charts on SIGTERM, which takes it a moment.
  for _ in $(seq 100); do
    left=()
    for pid in "${pids[@]}"; do still_running "$pid" && left+=("$pid"); done
    [ "${#left[@]}" -gt 0 ] || break
    sleep 0.1
  done
  for pid in "${left[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.2
  left=()
  for pid in "${pids[@]}"; do still_running "$pid" && left+=("$pid"); done
  if [ "$peer_started" = 1 ]; then
    if as_root "$root/tests/peers/oauth/peer.sh" stop "$peer_work" 9>&-; then
      echo "run.sh: stopped the local identity provider; its test CA is no longer trusted"
    else
      echo "run.sh: could not stop the local identity provider and untrust its test CA;" \
           "try: sudo $root/tests/peers/oauth/peer.sh stop $peer_work" >&2
      left+=(identity-provider)
    fi
  fi
  if [ "${#left[@]}" -eq 0 ]; then
    echo "run.sh: every process it started has stopped"
  else
    echo "run.sh: still running after the run: ${left[*]}" >&2
    [ "$code" != 0 ] || code=1
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ -z "$build" ]; then
  "$root/scripts/install-deps.sh" 9>&-
  # Only what the run starts: the tests and corpus runners are the tests' own.
  (cd "$root" && cmake --preset native >/dev/null &&
    cmake --build --preset native --target hostsim tervanix tervanix-sign-in) 9>&-
  build="$root/build/native"
  check_hostsim_options "$build/bin/hostsim"
fi
bin="$build/bin"

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# Starts a helper in a session of its own, out of the terminal's reach, so that
# cleanup stops each helper with all it started (its browser included).
# Its output goes to LOG, or to run.sh's own with "-"; NAME is what a stopping
# run says it waits for.
start_helper() {
  local log="$1" name="$2"
  shift 2
  if [ "$log" = - ]; then
    setsid "$@" </dev/null 9>&- &
  else
    setsid "$@" >>"$log" 2>&1 </dev/null 9>&- &
  fi
  echo "$! $name" >>"$run_dir/pids"
}

# Runs a step that can take long (the sign-in, hostsim) and waits for it. Bash
# runs its Ctrl-C trap only once the command in the foreground has ended,
# however long that takes; a wait for a command in the background ends at the
# Ctrl-C at once. The step itself is stopped by cleanup, as the helpers are;
# its status is the run's when it fails. NAME as for start_helper.
run_step() {
  local name="$1"
  shift
  "$@" 9>&- &
  echo "$! $name" >>"$run_dir/pids"
  wait $!
}

# The processes the run starts keep their sign-in and status file in the run's
# folder, never in the user's own; and each run starts signed out, whatever an
# earlier one left there.
export XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/data" TVX_RUN_DIR="$run_dir"
"$bin/tervanix-sign-in" sign-out >/dev/null

if [ "$sign_in" = 1 ]; then
  authority="/$(cache_value TVX_TENANT_DOMAIN)/B2C_1A_susi_deeplink/oauth2/v2.0"
  echo "run.sh: starting the local identity provider on https://localhost:$token_port"
  peer_started=1
  as_root "$root/tests/peers/oauth/peer.sh" start "$peer_work" "$token_port" "$authority" \
    "$(cache_value TVX_CLIENT_ID)" "$(cache_value TVX_REDIRECT_URI)" \
    "http://127.0.0.1:$callback_port/callback" 9>&-
  if [ "$headless" = 1 ]; then
    echo "run.sh: signing in with a headless browser as the demo trader"
    spki="$(openssl x509 -in "$peer_work/server.crt" -pubkey -noout |
      openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)"
    TVX_RUN_SPKI="$spki" PATH="$root/scripts/run/bin:$PATH" run_step "the sign-in" "$bin/tervanix-sign-in" sign-in
  else
    echo "run.sh: sign in in the browser that opens (the local provider signs in the demo" \
         "trader; the browser may ask you to accept its test certificate first)"
    run_step "the sign-in" "$bin/tervanix-sign-in" sign-in
  fi
  "$bin/tervanix-sign-in" status
else
  echo "run.sh: running signed out (--no-sign-in): the bridge lists no feeds and relays nothing"
fi

start_helper "$run_dir/viewer-server.log" "the viewer page's server" \
  /usr/bin/python3 -m http.server "$viewer_port" --bind 127.0.0.1 --directory "$root/tools/viewer"
viewer_pid="$(tail -n 1 "$run_dir/pids" | cut -d' ' -f1)"
start_helper - "the client counting messages" /usr/bin/python3 -u "$root/scripts/run/message_counter.py" "$port"
# The address is printed once the page is seen served, never before.
viewer="http://127.0.0.1:$viewer_port/"
served=0
for _ in $(seq 100); do
  if /usr/bin/python3 - "$viewer" <<'PY' 2>/dev/null; then served=1; break; fi
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=2) as page:
    sys.exit(0 if b"<title>Tervanix Bridge viewer</title>" in page.read() else 1)
PY
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$served" != 1 ]; then
  echo "run.sh: the viewer page could not be served on port $viewer_port:" >&2
  tail -n 5 "$run_dir/viewer-server.log" >&2
  exit 1
fi
[ "$port" = 5050 ] || viewer="$viewer?port=$port"
echo "run.sh: the viewer page: $viewer"

run_step "hostsim to close its charts" "$bin/hostsim" "${charts[@]}" "${hostsim_args[@]}"
