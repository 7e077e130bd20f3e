#!/bin/sh
# in-private-network.sh COMMAND [ARGUMENTS...]: runs COMMAND in a network
# namespace of its own, loopback up, so that the fixed ports the tests use
# (the bridge's 5050, the viewer's 8050, the local identity provider's 31843,
# the sign-in's callback 31880) are theirs alone: a run.sh demo, or a test run
# of another clone, keeps its own meanwhile. Root makes the namespace with
# unshare; another user (or root in a container that may not) does where the
# kernel allows unprivileged user namespaces, root inside one only long enough
# to bring loopback up, COMMAND then running under the user's own id. Where
# neither works, one line says so and COMMAND runs on this machine's network.
# COMMAND finds TVX_PRIVATE_NETWORK set to 1 in a namespace of its own.
set -eu
PATH="$PATH:/usr/sbin:/sbin"
if unshare --net true 2>/dev/null; then
  export TVX_PRIVATE_NETWORK=1
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
elif unshare --user --map-root-user --net true 2>/dev/null; then
  export TVX_PRIVATE_NETWORK=1
  exec unshare --user --map-root-user --net sh -c '
    uid="$1" gid="$2"
    shift 2
    ip link set lo up && exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' \
    sh "$(id -u)" "$(id -g)" "$@"
fi
echo "in-private-network.sh: no network namespace of its own here (it takes root or unprivileged" \
     "user namespaces); these tests use the machine's ports 5050, 8050, 31843 and 31880," \
     "which a run.sh or another test run must leave free meanwhile" >&2
exec "$@"
