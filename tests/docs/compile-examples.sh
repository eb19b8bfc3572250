#!/bin/sh
# Compiles every ```cpp block of README.md and docs/*.md with ZEM/Morvane.h as the only header of the library on the
# include path's exported side, and checks that ZEM/Morvane.h reaches every exported header.
# A block with its own main() is a file of its own. The other blocks of one document are one file, in their order:
# a block that opens with a declaration (class, struct, ZEM_ENTRY, template, namespace) stays at file scope, the
# others are statements of one function, so that a later block may use what an earlier one made.
# Usage: compile-examples.sh <c++ compiler> <source dir> <work dir>
set -eu
compiler=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
flags="-std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable
  -Wno-unused-parameter -I$source/include -I$source/platform/include -I$source/tests/docs"
failed=0

echo "ZEM/Morvane.h reaches every exported header"
exported=$(cd "$source" && { ls include/ZEM/*.h; ls platform/include/HX/*.h platform/include/VEL/*.h; } |
  sed 's|^include/||; s|^platform/include/||' | grep -vx 'ZEM/Morvane.h' | sort)
printf '#include "ZEM/Morvane.h"\n' >"$work/reach.cpp"
# shellcheck disable=SC2086
reached=$($compiler $flags -MM "$work/reach.cpp" | tr -s ' \134' '\n' | sed -n 's|.*/include/\(ZEM/.*\.h\)$|\1|p;
  s|.*/platform/include/\(HX/.*\.h\)$|\1|p; s|.*/platform/include/\(VEL/.*\.h\)$|\1|p' | sort -u)
missing=$(printf '%s\n' "$exported" | grep -vxF "$reached" || true)
if [ -n "$missing" ]; then
  echo "compile-examples: ZEM/Morvane.h does not reach: $(echo "$missing" | tr '\n' ' ')" >&2
  failed=1
fi

for doc in "$source/README.md" "$source"/docs/*.md; do
  name=$(basename "$doc" .md)
  awk -v out="$work/$name" '
    function flush(   file, i) {
      if (hasMain) {
        file = out "-main" (++mains) ".cpp"
        print "#include \"ExampleGivens.h\"" > file
        print includes body > file
        close(file)
      } else {
        docIncludes = docIncludes includes
        if (scope == "file") fileScope = fileScope body; else statements = statements body
        any = 1
      }
    }
    match($0, /^ *```cpp *$/) { inBlock = 1; indent = RLENGTH - 6; while (substr($0, indent + 1, 1) != "`") indent--
                              includes = ""; body = ""; scope = ""; hasMain = 0; next }
    inBlock && /^ *``` *$/ { inBlock = 0; flush(); next }
    inBlock {
      line = substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0
      if (line ~ /^#include/) { includes = includes line "\n"; next }
      if (scope == "" && line !~ /^ *$/)
        scope = line ~ /^(class|struct|ZEM_ENTRY|template|namespace) / ? "file" : "statements"
      if (line ~ /^int main/) hasMain = 1
      body = body line "\n"
    }
    END {
      if (!any) exit
      file = out ".cpp"
      print "#include \"ExampleGivens.h\"" > file
      printf "%s%s\nvoid Example() {\n%s}\n", docIncludes, fileScope, statements > file
    }' "$doc"
done

for file in "$work"/*.cpp; do
  [ "$(basename "$file")" = reach.cpp ] && continue
  # Outside the standard library, an example includes ZEM/Morvane.h and nothing else.
  others=$(grep '^#include' "$file" | grep -v '^#include <' | grep -vx '#include "ZEM/Morvane.h"' |
    grep -vx '#include "ExampleGivens.h"' || true)
  if [ -n "$others" ]; then
    echo "compile-examples: $(basename "$file") includes $others beside ZEM/Morvane.h" >&2
    failed=1
  fi
  # shellcheck disable=SC2086
  if $compiler $flags -x c++ "$file"; then
    echo "compiles: $(basename "$file")"
  else
    echo "compile-examples: $(basename "$file") does not compile (from $file)" >&2
    failed=1
  fi
done
exit $failed
