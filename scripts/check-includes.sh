#!/bin/sh
# Checks the include order of the rooms: a room includes headers of the rooms listed before it only, and a built-in
# pool includes no other pool's private headers. An exported header (ZEM/X.h) counts for the room that implements it:
# the room of X.cpp, or else of the sources that define what the header exports; a header with nothing to implement
# counts for no room and may be included anywhere. Inside runtime/, the folders are ranked the same way: a file of
# runtime/<a>/ includes headers of runtime/<b>/ only if b comes no later than a in runtimeFolders. Also refuses any
# include cycle between modules, a module being a source with its header (an exported header belongs to the module
# that implements it). A pimpl body XImpl.{h,cpp} belongs to the module of its handle X when both are in the same
# room: the handle of ZEM/X.h implemented in that room, or else X.{h,cpp} in the body's own folder. A handle and its
# body are one thing: the handle forwards to the body, and the body makes and fills handles. A body with no source of
# its own (XImpl.h alone) is state that the handle's neighbours read, and stays a module of its own.
#
# scripts/includes-allowed.txt lists the includes that are still tolerated, one "<file> <header>" a line; each move
# that mends one deletes its line, and a line whose include is gone is refused, so the list only shrinks.
set -eu
cd "$(dirname "$0")/.."

rooms="platform parameters definitions repository record runtime pools jobs"
runtimeFolders="log call channel command request message node root"
allowed=scripts/includes-allowed.txt

# The exported headers whose room the rule above gets wrong: "<header> <implementing source>" or "<header> -" for a
# header that counts for no room.
exceptions=""

sources=$(for room in $rooms; do git ls-files "$room/*.h" "$room/*.cpp"; done)
# shellcheck disable=SC2086  # the paths hold no blanks
awk -v rooms="$rooms" -v runtimeFolders="$runtimeFolders" -v exceptions="$exceptions" -v allowedFile="$allowed" '
  function roomOf(path, part) { split(path, part, "/"); return part[1] }
  function poolOf(path, part) { split(path, part, "/"); return part[1] == "pools" ? part[2] : "" }
  function folderOf(path, part) { return split(path, part, "/") > 2 ? part[2] : "" }
  function stem(path) { sub(/\.(h|cpp)$/, "", path); return path }
  function baseName(path) { sub(/.*\//, "", path); return path }
  function fail(text) { print text; bad = 1 }

  # Tarjan: every component of more than one module is a cycle.
  function visit(v, i, w, size, members) {
    index_[v] = low[v] = ++counter
    stack[++depth] = v; onStack[v] = 1
    for (i = 1; i <= outCount[v]; ++i) {
      w = out[v, i]
      if (!(w in index_)) {
        visit(w)
        if (low[w] < low[v]) low[v] = low[w]
      } else if (onStack[w] && index_[w] < low[v]) {
        low[v] = index_[w]
      }
    }
    if (low[v] != index_[v]) return
    size = 0; members = ""
    do {
      w = stack[depth--]; onStack[w] = 0
      ++size; members = members " " w
    } while (w != v)
    if (size > 1) fail(sprintf("include cycle among %d modules:%s", size, members))
  }

  BEGIN {
    n = split(rooms, list, " ")
    for (i = 1; i <= n; ++i) rank[list[i]] = i
    n = split(runtimeFolders, list, " ")
    for (i = 1; i <= n; ++i) folderRank[list[i]] = i
    n = split(exceptions, list, "\n")
    for (i = 1; i <= n; ++i) if (split(list[i], pair, " ") == 2) exception[pair[1]] = pair[2]
  }

  FNR == 1 {
    file = FILENAME
    kind = file == allowedFile ? "allowed" : file ~ /^include\/ZEM\// ? "exported" : "source"
    if (kind == "exported") { header = substr(file, length("include/") + 1); exported[header] = 1 }
    if (kind == "source") { own[stem(file)] = 1; sourceFile[file] = 1 }
    if (kind == "source" && file ~ /\.cpp$/) {
      named = baseName(file); namedCount[named]++; namedFile[named, namedCount[named]] = file
    }
  }

  kind == "allowed" {
    if ($0 ~ /^[[:space:]]*(#|$)/) next
    allow[$1 " " $2] = FNR
    next
  }

  # What an exported header asks some source to implement: its exported classes and functions.
  kind == "exported" {
    if (match($0, /^[[:space:]]*(class|struct)[[:space:]]+ZEM_API[[:space:]]+[A-Za-z_][A-Za-z0-9_]*/)) {
      n = split(substr($0, RSTART, RLENGTH), word, /[[:space:]]+/)
      classOf[word[n]] = header
    } else if ($0 ~ /^[[:space:]]*ZEM_API[[:space:]]/ && match($0, /[A-Za-z_][A-Za-z0-9_]*\(/)) {
      name = substr($0, RSTART, RLENGTH - 1)
      if (name != "operator") functionOf[name] = header
    }
    next
  }

  /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\/[^"]*"/ {
    included = $0; sub(/^[^"]*"/, "", included); sub(/".*/, "", included)
    edges[++edgeCount] = file " " included
    includes[file, included] = 1
    next
  }

  # A definition at namespace scope: the name before its first parenthesis.
  kind == "source" && file ~ /\.cpp$/ && /^[A-Za-z_~]/ {
    p = index($0, "(")
    if (!p || !match(substr($0, 1, p - 1), /[A-Za-z_~][A-Za-z0-9_:~]*(operator[^A-Za-z0-9_ ]*)?$/)) next
    n = split(substr($0, RSTART, RLENGTH), part, "::")
    if (n >= 2 && (part[n - 1] in classOf)) h = classOf[part[n - 1]]
    else if (part[n] in functionOf) h = functionOf[part[n]]
    else next
    if ((file, h) in includes && !((h, file) in defines)) {
      defines[h, file] = 1; definerCount[h]++; definer[h, definerCount[h]] = file
    }
  }

  END {
    # Each exported header to its implementing source (and room), or to none.
    for (h in exported) {
      if (h in exception) {
        if (exception[h] != "-") implementer[h] = exception[h]
        continue
      }
      named = baseName(h); sub(/\.h$/, ".cpp", named)
      found = ""; count = 0
      for (i = 1; i <= namedCount[named]; ++i) {
        f = namedFile[named, i]
        if (namedCount[named] == 1 || (f, h) in includes) { found = f; ++count }
      }
      if (count == 0) {
        # No source of that name: the sources that define what the header exports, all in one room.
        for (i = 1; i <= definerCount[h]; ++i) {
          f = definer[h, i]
          if (found == "" || f < found) found = f
          if (roomOf(f) != roomOf(definer[h, 1])) {
            fail(sprintf("include order: %s is implemented in %s and %s: name its source in %s", h, definer[h, 1], f,
                         "the exceptions of scripts/check-includes.sh"))
          }
        }
      } else if (count > 1) {
        fail(sprintf("include order: %s has %d sources named %s: name its source in %s", h, count, named,
                     "the exceptions of scripts/check-includes.sh"))
      }
      if (found != "") implementer[h] = found
    }

    # Each pimpl body to the module of its handle.
    for (v in own) {
      if (baseName(v) !~ /.Impl$/ || !((v ".cpp") in sourceFile)) continue
      handle = baseName(v); sub(/Impl$/, "", handle); h = "ZEM/" handle ".h"
      folder = v; sub(/[^\/]*$/, "", folder)
      if (h in implementer && roomOf(implementer[h]) == roomOf(v)) moduleOf[v] = stem(implementer[h])
      else if ((folder handle) in own) moduleOf[v] = folder handle
    }

    for (e = 1; e <= edgeCount; ++e) {
      split(edges[e], pair, " "); from = pair[1]; to = pair[2]
      if (to in implementer) target = implementer[to]
      else if (roomOf(to) in rank) target = to
      else continue  # a header with nothing to implement, of platform (HX/, VEL/), or of the system
      if (edges[e] in allow) { seen[edges[e]] = 1; continue }
      fromRoom = roomOf(from); toRoom = roomOf(target)
      if (rank[toRoom] > rank[fromRoom]) {
        fail(sprintf("include order: %s (room %s) includes %s of the later room %s", from, fromRoom, to, toRoom))
      } else if (fromRoom == "pools" && toRoom == "pools" && poolOf(from) != poolOf(target)) {
        fail(sprintf("include order: %s includes %s of another pool", from, to))
      } else if (fromRoom == "runtime" && toRoom == "runtime") {
        fromFolder = folderOf(from); toFolder = folderOf(target)
        if ((fromFolder in folderRank) && (toFolder in folderRank) && folderRank[toFolder] > folderRank[fromFolder]) {
          fail(sprintf("include order: %s (runtime/%s) includes %s of the later folder runtime/%s", from, fromFolder,
                       to, toFolder))
        }
      }
      a = stem(from); b = stem(target)
      if (a in moduleOf) a = moduleOf[a]
      if (b in moduleOf) b = moduleOf[b]
      if (a != b && !((a, b) in arc)) { arc[a, b] = 1; out[a, ++outCount[a]] = b; module[a] = module[b] = 1 }
    }
    for (k in allow) {
      if (!(k in seen)) fail(sprintf("%s:%d: %s is no longer included: delete the line", allowedFile, allow[k], k))
    }

    for (v in module) if (!(v in index_)) visit(v)
    if (bad) printf "(includes listed in %s are tolerated until the move that removes them)\n", allowedFile
    exit bad
  }
' "$allowed" include/ZEM/*.h $sources
