#!/bin/sh
# Runs a command inside a private D-Bus session with a freshly unlocked
# keyring (the Secret Service), so credential tests use the real store
# without touching the user's own. Used as the test executable's launcher.
set -eu
if [ -z "${PW_KEYRING_SESSION:-}" ]; then
  export PW_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export HOME="$state" XDG_RUNTIME_DIR="$state" XDG_DATA_HOME="$state/data"
# The keyring password only protects this throw-away keyring.
printf 'pagewright-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
