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

# The sources of a layer: the files of its folder itself, not of its sub-folders (a sub-folder that
# is a layer of its own is checked as that layer).
layer_files() { find "$1" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort; }

declare -A RANK OWNER
for i in "${!LAYERS[@]}"; do
  dir=${LAYERS[$i]}
  [ -d "$dir" ] || { echo "check-layers: layer folder $dir does not exist" >&2; exit 2; }
  RANK[$dir]=$i
  while IFS= read -r f; do
    [[ $f == *.h ]] || continue
    h=${f##*/}
    if [ -n "${OWNER[$h]:-}" ]; then
      echo "check-layers: header $h stands in both ${OWNER[$h]} and $dir" >&2; exit 2
    fi
    OWNER[$h]=$dir
  done < <(layer_files "$dir")
done

bad=0
for dir in "${LAYERS[@]}"; do
  rank=${RANK[$dir]}
  while IFS= read -r f; do
    while IFS=: read -r line h; do
      owner=${OWNER[$h]:-}
      [ -n "$owner" ] || continue
      if [ "${RANK[$owner]}" -gt "$rank" ]; then
        echo "$f:$line: includes $h of $owner/, a higher layer than $dir/"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done < <(layer_files "$dir")
done
if [ $bad -eq 0 ]; then echo "check-layers: ${#LAYERS[@]} layers, no include reaches upward"; fi
exit $bad
