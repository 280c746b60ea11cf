#!/bin/sh
# The README's main command: installs what is missing, builds, and starts
# the tool.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B="$ROOT/build/main"
"$ROOT/scripts/setup.sh" deps
"$ROOT/scripts/setup.sh" build "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$B/gui/tavrin" ]; then
  exec "$B/gui/tavrin" "$@"
fi
exec "$B/cli/tavrin-cli" "$@"
