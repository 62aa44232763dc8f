#!/usr/bin/env bash
# Sets up the machine, builds and installs the system into its fixed paths,
# then starts a session in this terminal (scripts/start-session.sh): on a
# machine without a DOS installation, the demo guest.
#   run.sh [dos arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cmake --install "$root/build" >/dev/null
exec "$root/scripts/start-session.sh" "$@"
