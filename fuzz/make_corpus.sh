#!/usr/bin/env bash
# Refreshes the seed corpora: writes the generator's seeds and merges into
# fuzz/corpus/<target>/ those that add coverage, named by their SHA-1. Needs the fuzz build
# (./x fuzz makes it). Usage: fuzz/make_corpus.sh [build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$build/fuzz/seed_corpus" "$seeds"
for dir in "$seeds"/*/; do
  name=$(basename "$dir")
  [ -x "$build/fuzz/$name" ] || { echo "make_corpus: $name is not built; skipped" >&2; continue; }
  mkdir -p "fuzz/corpus/$name"
  "$build/fuzz/$name" -merge=1 -artifact_prefix="$seeds/" "fuzz/corpus/$name" "$dir" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  echo "make_corpus: $name: $(ls "fuzz/corpus/$name" | wc -l) files"
done
