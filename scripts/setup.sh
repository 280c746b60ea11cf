#!/bin/sh
# Shared set-up of the README's commands.
#   setup.sh deps          install the Debian packages that are missing
#   setup.sh build DIR ... configure and build a tree (extra args go to cmake)
# Both are idempotent: a second run installs nothing and rebuilds only
# what changed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

install_deps() {
  missing=""
  for pkg in $(cat "$ROOT"/scripts/deps/*.txt | sed 's/#.*//' | sort -u); do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
      *"install ok installed"*) ;;
      *) missing="$missing $pkg" ;;
    esac
  done
  [ -z "$missing" ] && return 0
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup.sh: missing Debian packages:$missing" >&2
      echo "setup.sh: not root and sudo is not installed; as root, run the line below, then this command again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  echo "installing:$missing" >&2
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

build_tree() {
  dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  else
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir"
}

case "${1:-}" in
  deps) install_deps ;;
  build) shift; build_tree "$@" ;;
  *) echo "usage: setup.sh deps | build DIR [cmake args]" >&2; exit 2 ;;
esac
