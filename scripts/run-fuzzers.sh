#!/bin/sh
# Runs every libFuzzer target in a folder for a bounded time, each with its own corpus under build/fuzz/corpus.
set -eu
bin=$1
seconds=$2
corpus_root=build/fuzz/corpus
found=0
for target in "$bin"/*_fuzz; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  mkdir -p "$corpus_root/$name"
  seeds=tests/fuzz-seeds/$name
  echo "fuzz: $name for ${seconds}s"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus_root/$name" "$seeds"
  else
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus_root/$name"
  fi
done
[ "$found" -eq 1 ] || echo "fuzz: no targets built"
