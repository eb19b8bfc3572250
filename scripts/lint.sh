#!/bin/sh
# Style and static checks: clang-format on every tracked source, the include order of the rooms, then clang-tidy on
# the libraries' and the examples' sources, in parallel, against the release build's compile commands.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

echo "lint: clang-format"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "lint: include order"
scripts/check-includes.sh

database=build/release/compile_commands.json
if [ ! -f "$database" ]; then
  echo "lint: $database is missing; configure the release preset first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The build's compiler is g++: drop the options that only it knows, which clang-tidy would refuse.
sed -e 's/ -fno-gnu-unique//g' -e 's/ -Wno-tsan//g' "$database" >"$work/compile_commands.json"

echo "lint: clang-tidy ($jobs at a time)"
git ls-files 'platform/*.cpp' 'parameters/*.cpp' 'definitions/*.cpp' 'repository/*.cpp' 'record/*.cpp' \
  'runtime/*.cpp' 'pools/*.cpp' 'jobs/*.cpp' 'examples/*.cpp' >"$work/files"
if ! xargs -n 4 -P "$jobs" clang-tidy -p "$work" --quiet <"$work/files" >"$work/findings" 2>"$work/log"; then
  cat "$work/findings" >&2
  grep -v -e 'warnings\( and [0-9]* errors\)\? generated' -e '^Suppressed' -e '^Use -header-filter' \
    -e 'NOLINT' "$work/log" >&2 || true
  echo "lint: clang-tidy found the above" >&2
  exit 1
fi
echo "lint: ok"
