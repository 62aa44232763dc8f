#!/bin/bash
# Runs a test in private network and mount namespaces: the loopback device
# up, and the test's own hosts, services and protocols files over /etc's.
#   in_private_net.sh FIXTURE_DIR COMMAND [ARG...]
set -eu
if [ -z "${NETBRIO_PRIVATE_NET:-}" ]; then
  exec unshare --net --mount --propagation private env NETBRIO_PRIVATE_NET=1 "$0" "$@"
fi
fixtures=$1
shift
ip link set lo up
for f in hosts services protocols; do mount --bind "$fixtures/$f" "/etc/$f"; done
exec "$@"
