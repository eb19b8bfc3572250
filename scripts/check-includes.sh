#!/bin/sh
# Checks the include order of the rooms: a room includes private headers of the rooms listed before it only, and a
# built-in pool includes no other pool's private headers. Also refuses any cycle among the private headers.
set -eu
cd "$(dirname "$0")/.."

rooms="platform parameters definitions repository record runtime pools jobs"

# One line per include of a private header: <including file> <included header>.
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
status=0
for room in $rooms; do
  git ls-files "$room/*.h" "$room/*.cpp"
done | while read -r file; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r header; do
    case $header in
      */*) printf '%s %s\n' "$file" "$header" ;;
    esac
  done
done >"$edges"

awk -v rooms="$rooms" '
  BEGIN { n = split(rooms, list, " "); for (i = 1; i <= n; ++i) rank[list[i]] = i }
  function room(path) { split(path, part, "/"); return part[1] }
  function pool(path) { split(path, part, "/"); return part[1] == "pools" ? part[2] : "" }
  {
    from = room($1); to = room($2)
    if (!(to in rank)) next  # an exported header (ZEM/, HX/, VEL/) or a system one
    if (rank[to] > rank[from]) {
      printf "include order: %s (room %s) includes %s of the later room %s\n", $1, from, $2, to
      bad = 1
    } else if (from == "pools" && to == "pools" && pool($1) != pool($2)) {
      printf "include order: %s includes %s of another pool\n", $1, $2
      bad = 1
    }
  }
  END { exit bad }
' "$edges" || status=1

# Cycles among headers: repeatedly drop the headers that include no header still left, or that no header still left
# includes; what remains lies on a chain that includes itself.
awk '
  $1 ~ /\.h$/ { edge[$1, $2] = 1; node[$1] = 1; node[$2] = 1 }
  END {
    do {
      dropped = 0
      for (h in node) {
        out = 0; inc = 0
        for (k in edge) {
          split(k, pair, SUBSEP)
          if (pair[1] == h && (pair[2] in node)) out = 1
          if (pair[2] == h && (pair[1] in node)) inc = 1
        }
        if (!out || !inc) { delete node[h]; dropped = 1 }
      }
    } while (dropped)
    for (h in node) { printf "include cycle through %s\n", h; bad = 1 }
    exit bad
  }
' "$edges" || status=1
exit $status
