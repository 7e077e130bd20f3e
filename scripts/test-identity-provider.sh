# Sourced, after the native build, by the scripts that run hostsim signed in
# (soak.sh, bench/slow-reader-check.sh). `use_test_identity_provider NAME`
# starts the tests' identity provider (tests/peers/oauth) in
# build/native/NAME-peer, stops it when the script exits, and points the
# sign-in at it with application-data folders of the run's own
# (build/native/NAME-home), so that sign-in never meets a user's or a test's.
use_test_identity_provider() {
  local name="$1"
  local build="$root/build/native"
  setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  local port
  port="$(setting TVX_TOKEN_PORT)"
  peer="$build/$name-peer"
  "$root/tests/peers/oauth/peer.sh" start "$peer" "$port" \
    "/$(setting TVX_TENANT_DOMAIN)/B2C_1A_susi_deeplink/oauth2/v2.0" "$(setting TVX_CLIENT_ID)" \
    "$(setting TVX_REDIRECT_URI)" http://127.0.0.1:31880/callback
  trap '"$root/tests/peers/oauth/peer.sh" stop "$peer"' EXIT
  export XDG_CONFIG_HOME="$build/$name-home/config" XDG_DATA_HOME="$build/$name-home/data"
  export TVX_OAUTH_PEER_URL="https://localhost:$port" NODE_EXTRA_CA_CERTS="$peer/ca.crt"
  export PATH="$root/tests/peers/oauth/bin:$PATH" PYTHONDONTWRITEBYTECODE=1
}
