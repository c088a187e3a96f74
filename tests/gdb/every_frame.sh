#!/usr/bin/env bash
# The no-input game with a breakpoint hit in every frame, detached at the end
# screen: the same screens, frame count, virtual time (so cycles) and LCD bus
# trace as the same scenario without a debugger.
UFONI=$1 ELF=$2 WORK=$3 SCENARIOS=$4
. "$(dirname "$0")/lib.sh"

scenario=$SCENARIOS/no_input_to_end.scn
vcd_fifo debugged
start_stub "$scenario" --out "$WORK/debugged" --vcd "$WORK/debugged.vcd"
cat >"$WORK/every_frame.gdb" <<'GDB'
set $frames = 0
break Screen_Update
commands
silent
set $frames = $frames + 1
continue
end
# The end screen starts by clearing the display with the game over.
break ClearScreen if GAME_ON == 0
continue
printf "STOPS %d\n", $frames
monitor time
detach
GDB
run_gdb -x "$WORK/every_frame.gdb"
out=$WORK/gdb.out
expect_in_order "$out" '^STOPS [0-9]+' '^virtual time [0-9.]+ s, frame [0-9]+' \
  '^\[Inferior 1 \(Remote target\) detached\]'
stops=$(value_of "$out" STOPS)
frame=$(sed -n 's/^virtual time .* frame \([0-9]*\)$/\1/p' "$out")
# One stop a frame: the game's frames up to the end screen.
[ "$stops" -ge 700 ] && [ $((frame - stops)) -le 1 ] && [ $((stops - frame)) -le 1 ] ||
  fail "$stops stops in $frame frames"
wait_stub || fail "ufoni gdb exited with $? (the scenario's expectations)"
debugged=$(grep ': passed (' "$WORK/ufoni.out") || fail "no passed line"

vcd_fifo plain
"$UFONI" run "$scenario" --firmware "$ELF" --out "$WORK/plain" --vcd "$WORK/plain.vcd" >"$WORK/plain.out" 2>&1 ||
  fail "the scenario fails without the debugger"
plain=$(grep ': passed (' "$WORK/plain.out")
[ "$debugged" = "$plain" ] || fail "with the debugger: '$debugged'; without: '$plain'"
[ "$(vcd_sum debugged)" = "$(vcd_sum plain)" ] && [ -n "$(vcd_sum plain)" ] || fail "the LCD bus traces differ"
for f in "$WORK"/plain/*.png; do
  [ -e "$f" ] || continue
  cmp -s "$f" "$WORK/debugged/$(basename "$f")" || fail "$(basename "$f") differs"
done
echo "every_frame: passed ($stops stops)"
