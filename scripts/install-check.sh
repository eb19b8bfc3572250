#!/bin/sh
# Installs the release build into a temporary prefix, moves the prefix elsewhere, and builds and runs the example
# against it as an outside project would. Also checks that each exported header compiles alone and that the
# libraries export no third-party symbol.
set -eu
cd "$(dirname "$0")/.."
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix="$work/moved"

echo "install-check: each exported header compiles alone"
for header in $(cd "$prefix/include" && find ZEM HX VEL -name '*.h' 2>/dev/null | sort); do
  printf '#include <%s>\n' "$header" | g++ -std=c++20 -fsyntax-only -Werror -Wall -Wextra -I"$prefix/include" -x c++ - ||
    { echo "install-check: $header does not compile alone" >&2; exit 1; }
done

echo "install-check: no third-party symbol is exported"
for lib in "$prefix"/lib/libMorvane.so "$prefix"/lib/libHalvex.so; do
  leaked=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; print }' |
    grep -E 'nlohmann|asio::|nats|msgpack|boost::' || true)
  if [ -n "$leaked" ]; then
    echo "install-check: $lib exports third-party symbols:" >&2
    echo "$leaked" | head -20 >&2
    exit 1
  fi
done

echo "install-check: pkg-config file resolves"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs morvane >/dev/null

if [ -f examples/CMakeLists.txt ]; then
  echo "install-check: the example builds and runs against the moved prefix"
  cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/example" -j 3 >/dev/null
  LD_LIBRARY_PATH="$prefix/lib" "$work/example/bin/morvane-demo"
fi
echo "install-check: ok"
