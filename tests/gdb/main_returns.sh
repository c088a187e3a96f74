#!/usr/bin/env bash
# The game won, then SW4 on the end screen: main returns to the start-up code,
# which calls exit; GDB is told the program exited, and the scenario goes on
# to its end.
UFONI=$1 ELF=$2 WORK=$3 SCENARIOS=$4
. "$(dirname "$0")/lib.sh"

# The won game's steps without its screen comparisons, then SW4.
grep -v '^expect screen' "$SCENARIOS/won_game.scn" >"$WORK/ends.scn"
printf 'press SW4\nwait 1 s\nexpect state ended\n' >>"$WORK/ends.scn"
start_stub "$WORK/ends.scn"
run_gdb -ex "break exit" -ex "continue" -ex "bt" -ex "continue"
expect_in_order "$WORK/gdb.out" '^Breakpoint 1, .*exit' 'in StartRuntime \(\) at ' \
  '^\[Inferior 1 \(Remote target\) exited normally\]'
wait_stub || fail "ufoni gdb exited with $?"
grep -q 'ends.scn: passed' "$WORK/ufoni.out" || fail "the scenario did not pass"
echo "main_returns: passed"
