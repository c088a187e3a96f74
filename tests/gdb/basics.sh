#!/usr/bin/env bash
# A first session: break at main, registers, next and step with source lines,
# my_time at two stops one frame apart, a switch pressed from the monitor,
# the flash configuration field, and memory outside the map refused (without
# a fault of the board's: the firmware never saw those accesses).
UFONI=$1 ELF=$2 WORK=$3
. "$(dirname "$0")/lib.sh"

start_stub
run_gdb -ex "break main" -ex "continue" -ex "info registers" \
  -ex "next" -ex "step" \
  -ex "break Screen_Update" -ex "continue" -ex "step" -ex "next" \
  -ex "print my_time" -ex "monitor time" -ex "continue" -ex "print my_time" -ex "monitor time" \
  -ex 'printf "ROCKET_BEFORE %u\n", raketa.status' -ex "monitor press SW3" -ex "continue" \
  -ex "monitor release SW3" -ex 'printf "ROCKET_AFTER %u\n", raketa.status' \
  -ex "x/16xb 0x400" -ex "x/4xb 0x40090000" -ex "print *(int *)0x30000000" -ex "set {char}0x100 = 1" \
  -ex "monitor faults" -ex "monitor no such command" -ex "kill"
out=$WORK/gdb.out

expect_in_order "$out" \
  '^Breakpoint 1, main \(\) at .*Sources/main\.cpp:[0-9]+' \
  '^r0 +0x[0-9a-f]+' '^r12 +0x' '^sp +0x[0-9a-f]+' '^lr +0x' '^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <main(\(\))?(\+[0-9]+)?>' \
  '^xpsr +0x' '^msp +0x' '^psp +0x' '^primask +0x' '^control +0x' \
  '^[0-9]+[[:space:]]+ClearScreen\(\);' \
  '^ClearScreen \(\) at .*Sources/glcd\.cpp:[0-9]+' \
  '^Breakpoint 2, Screen_Update \(\) at .*Sources/game\.cpp:[0-9]+' \
  '^Tank_Update \(\) at .*Sources/game\.cpp:[0-9]+' '^[0-9]+[[:space:]]' \
  '^\$1 = [0-9]+' '^virtual time [0-9.]+ s, frame [0-9]+' \
  'Breakpoint 2, Screen_Update' '^\$2 = [0-9]+' '^virtual time [0-9.]+ s, frame [0-9]+' \
  '^ROCKET_BEFORE [1-9]' '^SW3 pressed' 'Breakpoint 2, Screen_Update' '^SW3 released' \
  '^ROCKET_AFTER 0$' \
  '^0x400( <[^>]*>)?:' \
  'Cannot access memory at address 0x40090000' 'Cannot access memory at address 0x30000000' \
  'Cannot access memory at address 0x100' \
  '^no faults' "^unknown monitor command 'no such command'"

# The sp and msp lines agree (Thread mode on the main stack).
sp=$(sed -n 's/^sp \+\(0x[0-9a-f]*\).*/\1/p' "$out")
msp=$(sed -n 's/^msp \+\(0x[0-9a-f]*\).*/\1/p' "$out")
[ "$sp" = "$msp" ] || fail "sp $sp and msp $msp differ"

# Two stops one frame apart: the frame count moved by one, and my_time by
# the ticks of the virtual time between them (a tick is 4001 counts of 4 MHz).
mapfile -t ticks < <(sed -n 's/^\$[12] = \([0-9]*\)$/\1/p' "$out")
mapfile -t times < <(sed -n 's/^virtual time \([0-9.]*\) s, frame.*/\1/p' "$out")
mapfile -t frames < <(sed -n 's/^virtual time .* frame \([0-9]*\)$/\1/p' "$out")
[ $((frames[1] - frames[0])) -eq 1 ] || fail "the stops are frames ${frames[0]} and ${frames[1]}"
awk -v d=$((ticks[1] - ticks[0])) -v t0="${times[0]}" -v t1="${times[1]}" \
  'BEGIN { n = (t1 - t0) / 0.00100025; exit !(d >= 50 && d - n <= 1 && n - d <= 1) }' ||
  fail "my_time moved by $((ticks[1] - ticks[0])) ticks in ${times[0]} .. ${times[1]} s"

# The configuration field as the image holds it.
want=$(od -An -tx1 -j 1024 -N 16 "${ELF%.elf}.bin" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
got=$(grep -A1 -E '^0x400( <[^>]*>)?:' "$out" | sed 's/^[^:]*:\s*//' | tr -s ' \t\n' ' ' | sed 's/0x//g; s/^ //; s/ $//')
[ "$want" = "$got" ] || fail "x/16xb 0x400 shows '$got', the image holds '$want'"

wait_stub || fail "ufoni gdb exited with $?"
grep -q "killed by the debugger" "$WORK/ufoni.out" || fail "no word of the kill"
echo "basics: passed"
