#!/usr/bin/env bash
# Runs the SQL benchmark RUNS times (each run is one alternating pair: this engine, then SQLite's
# same-work driver, on the same cores) and prints, per workload, min / median / max of our time, of
# the same-work time and of the ratio of each pair. Every run's full output is kept in OUT.
# Usage: [RUNS=5] [OUT=folder] [N=...] [CORES=...] [EXTRA=...] [WORKLOADS=...] bench/sql_pairs.sh [SAME_WORK [REFERENCE]]
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
OUT=${OUT:-$(mktemp -d /tmp/nox-sql-pairs.XXXXXX)}
mkdir -p "$OUT"
for ((run = 1; run <= RUNS; run++)); do
  echo "run $run of $RUNS -> $OUT/run$run.log" >&2
  "$NOX_ROOT/bench/sql_vs_sqlite.sh" "$@" > "$OUT/run$run.log" 2>&1
done
# The table of each run lies between its "workload" header and its "peak resident memory" line; a
# name is every field but the last four (ours, same-work, ratio, script).
awk '
  function sorted(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j-1] + 0 > list[j] + 0; j--) { t = list[j]; list[j] = list[j-1]; list[j-1] = t }
  }
  function triple(key,   n, i, v) {
    n = count[key]; if (n == 0) return "-"
    for (i = 1; i <= n; i++) v[i] = value[key, i]
    sorted(v, n)
    return sprintf("%s / %s / %s", v[1], v[int((n + 1) / 2)], v[n])
  }
  function add(key, x) { if (x == "-" || x == "") return; value[key, ++count[key]] = x }
  /^workload / { inTable = 1; next }
  inTable && $1 == "peak" {
    # peak resident memory (KB): ours, the same-work driver, the script; no ratio column.
    name = "peak resident memory (KB)"
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
    add(name SUBSEP "ours", $5); add(name SUBSEP "same", $6); inTable = 0; next
  }
  inTable {
    name = $1; for (i = 2; i <= NF - 4; i++) name = name " " $i
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
    add(name SUBSEP "ours", $(NF-3)); add(name SUBSEP "same", $(NF-2)); add(name SUBSEP "ratio", $(NF-1))
  }
  END {
    printf "| workload | ours (min / median / max) | same-work | ratio |\n|---|---|---|---|\n"
    for (k = 1; k <= names; k++) {
      n = order[k]
      printf "| %s | %s | %s | %s |\n", n, triple(n SUBSEP "ours"), triple(n SUBSEP "same"), triple(n SUBSEP "ratio")
    }
  }' "$OUT"/run*.log
