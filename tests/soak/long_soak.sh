#!/bin/sh
# Long soak: splits FRAMES over JOBS ufoni_soak processes with seeds
# SEED, SEED+1, ... (one host engine per process), then sums their figures.
# Usage: long_soak.sh ENGINE SOAK_BINARY FRAMES JOBS SEED LOG_DIR [ufoni_soak options]
set -eu
if [ $# -lt 6 ]; then
  echo "usage: $0 ENGINE SOAK_BINARY FRAMES JOBS SEED LOG_DIR [options]" >&2
  exit 2
fi
engine=$1 bin=$2 frames=$3 jobs=$4 seed=$5 logs=$6
shift 6
[ -x "$bin" ] || { echo "$0: no soak program at $bin" >&2; exit 2; }
[ "$jobs" -ge 1 ] || jobs=1
per=$(( (frames + jobs - 1) / jobs ))
mkdir -p "$logs"
rm -f "$logs/$engine"-*.txt

echo "soak $engine: $jobs processes x $per frames (seeds $seed to $((seed + jobs - 1))), logs in $logs"
start=$(date +%s)
pids=""
i=0
while [ $i -lt "$jobs" ]; do
  s=$((seed + i))
  "$bin" --engine "$engine" --frames "$per" --seed "$s" --quiet --replay "$logs/$engine-$s.scn" "$@" \
    > "$logs/$engine-$s.txt" 2>&1 &
  pids="$pids $!"
  i=$((i + 1))
done

failed=0
done_count=0
for p in $pids; do
  if ! wait "$p"; then failed=$((failed + 1)); fi
  done_count=$((done_count + 1))
  echo "soak $engine: $done_count/$jobs processes done after $(( $(date +%s) - start )) s"
done
elapsed=$(( $(date +%s) - start ))
[ "$elapsed" -ge 1 ] || elapsed=1

cat "$logs/$engine"-*.txt | awk -v engine="$engine" -v elapsed="$elapsed" -v failed="$failed" '
  /^frames / { for (i = 1; i < NF; i += 2) if ($i != "combinations") sum[$i] += $(i + 1);
               split($NF, c, "/"); if (c[1] + 0 < combos || combos == "") combos = c[1] }
  /^faults / { faults += $2; violations += $4 }
  /^stack high-water / { if ($3 + 0 > stack) { stack = $3; stack_of = $6 } }
  /^FAILED/ { print "  " $0 }
  END {
    printf "soak %s total: frames %d games %d wins %d losses %d power-ons %d end-screens %d play-ends %d arranged %d bounces %d\n",
      engine, sum["frames"], sum["games"], sum["wins"], sum["losses"], sum["power-ons"], sum["end-screens"],
      sum["play-ends"], sum["arranged"], sum["bounces"]
    printf "soak %s total: faults %d violations %d failed processes %d; button combinations per process >= %d/16\n",
      engine, faults, violations, failed, combos
    if (stack != "") printf "soak %s total: stack high-water %d bytes of %d\n", engine, stack, stack_of
    printf "soak %s total: %d s wall, %.0f frames/s over all processes\n", engine, elapsed, sum["frames"] / elapsed
  }'
[ "$failed" -eq 0 ]
