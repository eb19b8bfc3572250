#!/bin/sh
# Installs the release build into a temporary prefix, moves the prefix elsewhere, and checks what an outside project
# gets there: both libraries with their version, the exported headers (each compiles alone), the shipped root, the
# pkg-config file and the CMake package. The libraries must export the entry points of the shipped pools and
# implementation kinds, and no third-party symbol. Last, the example builds and runs against the moved prefix.
set -eu
cd "$(dirname "$0")/.."
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install-check: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix="$work/moved"
lib="$prefix/lib"
version=$(sed -n 's/^project(Morvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}

echo "install-check: libraries $version with their soname"
for name in Morvane Halvex; do
  [ -f "$lib/lib$name.so.$version" ] || fail "lib/lib$name.so.$version is missing"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.$major" ] || fail "lib/lib$name.so does not lead to lib$name.so.$major"
  soname=$(readelf -d "$lib/lib$name.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "lib$name.so.$version has soname '$soname', not lib$name.so.$major"
done
readelf -d "$lib/libMorvane.so" | grep -q "Shared library: \[libHalvex.so.$major\]" ||
  fail "libMorvane.so does not name libHalvex.so.$major"

echo "install-check: the shipped root"
root="$prefix/share/morvane"
for folder in ZEMDeployedCommands ZEMDeployedTypes ZEMCustomImplementations; do
  [ -d "$root/resources/$folder" ] || fail "share/morvane/resources/$folder is missing"
done

echo "install-check: each exported header compiles alone"
headers=$(cd "$prefix/include" && find ZEM HX VEL -name '*.h' | sort)
[ -n "$headers" ] || fail "no exported header was installed"
for compiler in g++ clang++; do
  # shellcheck disable=SC2016
  echo "$headers" | xargs -P "$(nproc)" -I{} sh -c 'printf "#include <%s>\n" "$1" |
    $2 -std=c++20 -fsyntax-only -Werror -Wall -Wextra -I"$3" -x c++ - ||
    { echo "install-check: $1 does not compile alone with $2" >&2; exit 1; }' sh {} "$compiler" "$prefix/include" ||
    fail "an exported header does not compile alone with $compiler"
done

echo "install-check: the entry points of the shipped pools and kinds are exported"
nm -D --defined-only "$lib/libMorvane.so" | awk '{ print $3 }' >"$work/morvane.symbols"
missing=""
for file in "$root"/resources/ZEMDeployedCommands/*/*_v*.json; do
  pool=$(basename "$(dirname "$file")")
  callable=$(basename "$file" .json)
  stem="${pool}_${callable%_v*}${callable##*_v}"
  { grep -qx "CFI_$stem" "$work/morvane.symbols" && grep -qx "DFI_$stem" "$work/morvane.symbols"; } ||
    { grep -qx "CCI_$stem" "$work/morvane.symbols" && grep -qx "DCI_$stem" "$work/morvane.symbols"; } ||
    missing="$missing $stem"
done
for file in "$root"/resources/ZEMCustomImplementations/*_v*.json; do
  kind=$(basename "$file" .json)
  stem="${kind%_v*}${kind##*_v}"
  { grep -qx "CFFI_$stem" "$work/morvane.symbols" && grep -qx "DFFI_$stem" "$work/morvane.symbols"; } ||
    missing="$missing $stem"
done
[ -z "$missing" ] || fail "libMorvane.so lacks the entry points of:$missing"

echo "install-check: no third-party symbol is exported"
for library in "$lib/libMorvane.so" "$lib/libHalvex.so"; do
  nm -D --defined-only -C "$library" | cut -d' ' -f3- >"$work/exported"
  grep -q 'ZEM::\|HX::' "$work/exported" || fail "$library exports none of its interface"
  # The JSON parser, the event loop, the messaging client (and its stream layer) and the peer codec.
  leaked=$(grep -E 'nlohmann|asio::|msgpack|boost::|(^|[^A-Za-z])(nats|js|stan|micro)[A-Z_][A-Za-z]*_' \
    "$work/exported" || true)
  if [ -n "$leaked" ]; then
    echo "install-check: $library exports third-party symbols:" >&2
    echo "$leaked" | head -20 >&2
    exit 1
  fi
done

echo "install-check: pkg-config file resolves to the moved prefix"
pc_libdir=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --variable=libdir morvane)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$lib" && pwd -P)" ] || fail "pkg-config gives libdir $pc_libdir"
printf '#include <ZEM/Morvane.h>\nint main() { return 0; }\n' >"$work/pc.cpp"
# shellcheck disable=SC2046
g++ -std=c++20 "$work/pc.cpp" -o "$work/pc" $(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs morvane) ||
  fail "a program does not build with the pkg-config file's flags"

echo "install-check: the CMake package gives Morvane::Morvane, which carries C++20, and Morvane_ROOT_DIR"
mkdir -p "$work/package"
# The host sets no language standard of its own: linking Morvane::Morvane must be enough.
cat >"$work/package/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(PackageCheck LANGUAGES CXX)
find_package(Morvane REQUIRED)
if(NOT TARGET Morvane::Morvane)
  message(FATAL_ERROR "no target Morvane::Morvane")
endif()
file(REAL_PATH "${Morvane_ROOT_DIR}" root)
file(REAL_PATH "${EXPECTED_ROOT}" expected)
if(NOT root STREQUAL expected)
  message(FATAL_ERROR "Morvane_ROOT_DIR is ${Morvane_ROOT_DIR}, not ${EXPECTED_ROOT}")
endif()
add_executable(host host.cpp)
target_link_libraries(host PRIVATE Morvane::Morvane)
CMAKE
cat >"$work/package/host.cpp" <<'CPP'
#include "ZEM/Morvane.h"
int main() { return ZEM::Version()[0] != '\0' ? 0 : 1; }
CPP
cmake -S "$work/package" -B "$work/package/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXPECTED_ROOT="$root" >/dev/null || fail "find_package(Morvane) does not give what it should"
cmake --build "$work/package/build" >/dev/null ||
  fail "a host that links Morvane::Morvane without setting a language standard does not build"
LD_LIBRARY_PATH="$lib" "$work/package/build/host" || fail "the host built with the CMake package does not run"

if [ -f examples/CMakeLists.txt ]; then
  echo "install-check: the example builds and runs against the moved prefix"
  cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/example" -j 3 >/dev/null
  LD_LIBRARY_PATH="$lib" "$work/example/bin/morvane-demo"
fi
echo "install-check: ok"
