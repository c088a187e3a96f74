#!/usr/bin/env bash
# A write watchpoint on a score counter while a scenario scores the last hit:
# the stop comes right after the store that changed it. Detached, the game
# plays on to the same end as without a debugger: the same screens, frames,
# time and LCD bus trace.
UFONI=$1 ELF=$2 WORK=$3 SCENARIOS=$4
. "$(dirname "$0")/lib.sh"

scenario=$SCENARIOS/won_game.scn
vcd_fifo debugged
start_stub "$scenario" --out "$WORK/debugged" --vcd "$WORK/debugged.vcd"
run_gdb -ex "watch score2" -ex "continue" -ex 'x/i $pc - 2' -ex "bt 1" -ex "detach"
out=$WORK/gdb.out
expect_in_order "$out" \
  '^Hardware watchpoint 1: score2' \
  '^Hardware watchpoint 1: score2' '^Old value = [0-9]+' '^New value = 5' \
  '^(0x[0-9a-f]+ in )?Kolize_postava_raketa \(\) at .*Sources/game\.cpp:[0-9]+' \
  '^[0-9]+[[:space:]]+score2 = ' \
  '^ +0x[0-9a-f]+ <[^>]*Kolize_postava_raketa[^>]*>:[[:space:]]+strb' \
  '^#0 +(0x[0-9a-f]+ in )?Kolize_postava_raketa' \
  '^\[Inferior 1 \(Remote target\) detached\]'
wait_stub || fail "ufoni gdb exited with $? (the scenario's expectations)"
debugged=$(grep ': passed (' "$WORK/ufoni.out") || fail "no passed line"

vcd_fifo plain
"$UFONI" run "$scenario" --firmware "$ELF" --out "$WORK/plain" --vcd "$WORK/plain.vcd" >"$WORK/plain.out" 2>&1 ||
  fail "the scenario fails without the debugger"
plain=$(grep ': passed (' "$WORK/plain.out")
[ "$debugged" = "$plain" ] || fail "with the debugger: '$debugged'; without: '$plain'"
[ "$(vcd_sum debugged)" = "$(vcd_sum plain)" ] && [ -n "$(vcd_sum plain)" ] || fail "the LCD bus traces differ"
echo "watch_and_detach: passed"
