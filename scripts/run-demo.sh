#!/bin/sh
# Runs the example pool's demo from a build folder; exits non-zero if anything differs from what it expects.
set -eu
build=$1
if [ ! -x "$build/bin/morvane-demo" ]; then
  echo "demo: $build/bin/morvane-demo was not built" >&2
  exit 1
fi
exec "$build/bin/morvane-demo"
