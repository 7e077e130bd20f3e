#!/usr/bin/env bash
# Starts and stops the OpenID Connect peer of the sign-in tests (a CTest
# fixture).
#
#   peer.sh start WORKDIR PORT AUTHORITY_PATH CLIENT_ID REDIRECT_URI LISTENER_URL
#   peer.sh stop WORKDIR
#
# start makes a test CA and a certificate for localhost and 127.0.0.1 signed by
# it, throws the CA's key away, adds the CA to the system's trusted roots (which
# libcurl reads natively and Wine's crypt32 reads for WinHTTP), and starts the
# server in the background, with a second listener on PORT + 1 that presents a
# self-signed certificate for the same names (trusted by nobody). stop ends that server and takes the CA out of the
# trusted roots again. Adding a root needs root, as the test runs have.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="$1"
work="$2"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# One anchor name per work folder, so runs of different build trees don't
# remove each other's CA.
anchor_dir=/usr/local/share/ca-certificates
anchor="$anchor_dir/tervanix-test-ca-$(printf '%s' "$work" | sha256sum | cut -c1-12).crt"

refresh_trust() {
  # update-ca-certificates rewrites one shared bundle: never two at once.
  flock /tmp/tervanix-test-ca.lock update-ca-certificates >/dev/null 2>&1
}

stop_server() {
  if [ -f "$work/peer.pid" ]; then
    pid="$(cat "$work/peer.pid")"
    if kill -0 "$pid" 2>/dev/null && grep -q 'server.js' "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$work/peer.pid"
  fi
}

untrust() {
  name="$(basename "$anchor" .crt)"
  if [ -f "$anchor" ] || [ -L "/etc/ssl/certs/$name.pem" ]; then
    rm -f "$anchor"
    # update-ca-certificates rebuilds the bundle but keeps the links of a
    # removed local CA; they go here.
    find /etc/ssl/certs -maxdepth 1 -type l -lname "*$name.pem" -delete
    rm -f "/etc/ssl/certs/$name.pem"
    refresh_trust
  fi
}

case "$action" in
  start)
    port="$3" authority="$4" client="$5" redirect="$6" listener="$7"
    stop_server
    if [ "$(id -u)" -ne 0 ]; then
      echo "peer.sh: adding the test CA to the trusted roots needs root" >&2
      exit 1
    fi
    if [ ! -d "$here/node_modules/oidc-provider" ]; then
      echo "peer.sh: run scripts/install-deps.sh first (npm ci in $here)" >&2
      exit 1
    fi
    cd "$work"
    rm -f ca.key ca.crt server.key server.csr server.crt untrusted.key untrusted.crt ready peer.log
    # A CA that may only vouch for the loopback names.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 -keyout ca.key -out ca.crt \
      -subj "/CN=Tervanix sign-in test CA $(date +%s)" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF" \
      >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" \
      >/dev/null 2>&1
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -sha256 \
      -extfile server.ext -out server.crt >/dev/null 2>&1
    # Nothing else will ever be signed by this CA.
    rm -f ca.key ca.srl server.csr server.ext
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 -keyout untrusted.key \
      -out untrusted.crt -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
      >/dev/null 2>&1
    chmod 600 server.key untrusted.key
    install -m 644 ca.crt "$anchor"
    refresh_trust
    NODE_EXTRA_CA_CERTS="$work/ca.crt" setsid node "$here/server.js" \
      --port "$port" --authority-path "$authority" --client-id "$client" \
      --redirect-uri "$redirect" --listener-url "$listener" \
      --cert server.crt --key server.key --ready-file "$work/ready" \
      --untrusted-port "$((port + 1))" --untrusted-cert untrusted.crt --untrusted-key untrusted.key \
      >peer.log 2>&1 </dev/null &
    echo $! > peer.pid
    for _ in $(seq 200); do
      [ -f ready ] && exit 0
      if ! kill -0 "$(cat peer.pid)" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "peer.sh: the OAuth peer did not start:" >&2
    cat peer.log >&2
    stop_server
    untrust
    exit 1
    ;;
  stop)
    stop_server
    untrust
    ;;
  *)
    echo "usage: peer.sh start|stop WORKDIR ..." >&2
    exit 2
    ;;
esac
