#!/usr/bin/env bash
# Checks that no source file includes a header of a higher layer. The layers and their order come
# from the top README's "Layers" list (lowest first); a header belongs to the layer of the folder it
# lives in. Headers of no layer (the system's, the libraries') are not checked. Prints every include
# that reaches upward and exits 1 when there is one.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$ROOT"

# The folders of the "Layers" list, lowest first: lines "N. `folder/`" under "## Layers".
mapfile -t LAYERS < <(awk '/^## /{on = ($0 == "## Layers")} on && /^[0-9]+\. `[^`]+\/`/ {
  s = $0; sub(/^[0-9]+\. `/, "", s); sub(/\/`.*/, "", s); print s }' README.md)
if [ ${#LAYERS[@]} -eq 0 ]; then
  echo "check-layers: README.md has no \"## Layers\" list" >&2
  exit 2
fi

# The sources of every layer, one "rank folder path" line each, lowest layer first: the files of the
# layer's folder itself, not of its sub-folders (a sub-folder that is a layer of its own is checked
# as that layer).
SOURCES=$(mktemp)
trap 'rm -f "$SOURCES"' EXIT
for i in "${!LAYERS[@]}"; do
  dir=${LAYERS[$i]}
  [ -d "$dir" ] || { echo "check-layers: layer folder $dir does not exist" >&2; exit 2; }
  find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort | sed "s|^|$i $dir |"
done >"$SOURCES"

# One pass over every source (a process per file took most of a minute on a loaded machine): a
# header's owner is the layer of its folder; an include of a header owned by a higher layer is
# reported as "file:line: includes header of owner/, a higher layer than folder/".
awk -v layers=${#LAYERS[@]} '
  {
    rank[NR] = $1; dir[NR] = $2; path[NR] = $3
    if ($3 !~ /\.h$/) next
    h = $3; sub(/.*\//, "", h)
    if (h in owner) {
      print "check-layers: header " h " stands in both " owner[h] " and " $2 > "/dev/stderr"
      failed = 2; exit
    }
    owner[h] = $2; ownerRank[h] = $1
  }
  END {
    if (failed) exit failed
    bad = 0
    for (i = 1; i <= NR; i++) {
      line = 0
      while ((getline text < path[i]) > 0) {
        line++
        if (text !~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/) continue
        h = text; sub(/^[^"]*"/, "", h); sub(/".*/, "", h)
        if ((h in owner) && ownerRank[h] > rank[i]) {
          print path[i] ":" line ": includes " h " of " owner[h] "/, a higher layer than " dir[i] "/"
          bad = 1
        }
      }
      close(path[i])
    }
    if (!bad) print "check-layers: " layers " layers, no include reaches upward"
    exit bad
  }' "$SOURCES"
