#!/usr/bin/env bash
# Sets up the machine, builds the system and installs it into its fixed paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cmake --install "$root/build"
