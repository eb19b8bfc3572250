#!/bin/sh
# Installs the Debian packages that building, linting, testing, fuzzing, benchmarking and the demo need, and does
# nothing when they are all present. Works as root or through sudo.
set -eu

PACKAGES="
  build-essential g++ clang clang-format clang-tidy libclang-rt-14-dev cmake ninja-build ccache pkg-config make
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libasio-dev libnats-dev nats-server libmsgpack-cxx-dev
  git locales openssl python3-yaml
"
# git lists the sources that lint checks; locales gives the definitions from which a test builds a locale with a
# decimal comma; nats-server is the messaging server that the network transport's tests start on loopback, and openssl
# makes the certificates of its TLS tests; python3-yaml holds the two YAML 1.1 readers that check the OpenAPI YAML
# document.

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
# Node.js and npm run the outside validators of some tests; any installation of them will do.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "install-deps: missing packages:$missing; run as root or install sudo" >&2
  exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
