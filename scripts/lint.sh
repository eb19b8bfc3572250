#!/bin/sh
# Style and static checks: clang-format on every tracked source, then clang-tidy on the libraries' sources.
set -eu
cd "$(dirname "$0")/.."
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror
files=$(git ls-files 'platform/*.cpp' 'parameters/*.cpp' 'definitions/*.cpp' 'repository/*.cpp' 'record/*.cpp' \
  'runtime/*.cpp' 'pools/*.cpp' 'jobs/*.cpp')
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
echo $files | xargs -n 8 -P "$(nproc)" clang-tidy -p build/release --quiet 2>/dev/null
