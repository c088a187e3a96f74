#!/usr/bin/env bash
# The timer's interrupt: its backtrace goes through the exception frame to the
# interrupted thread. Then a reset that halts: the PC is vector 1's entry and
# stepi runs Reset_Handler's first instruction. The display saved by monitor,
# and a freeze (the PC sent to DefaultISR) told as SIGSEGV with its reason.
UFONI=$1 ELF=$2 WORK=$3
. "$(dirname "$0")/lib.sh"

start_stub
run_gdb -ex "break TPM0_IRQHandler" -ex "continue" -ex "bt" \
  -ex 'printf "IPSR %u\n", $xpsr & 0x3f' \
  -ex "delete" -ex "monitor reset halt" -ex "maintenance flush register-cache" \
  -ex 'printf "RESET_PC %x VECTOR1 %x\n", $pc, *(unsigned int *)4' \
  -ex "stepi" -ex 'printf "STEPPED_PC %x\n", $pc' -ex "info symbol \$pc" \
  -ex "break Screen_Update" -ex "continue" -ex "monitor screen $WORK/screen.png" \
  -ex "delete" -ex 'set $pc = &DefaultISR' -ex "continue" -ex "monitor faults" -ex "kill"
out=$WORK/gdb.out

expect_in_order "$out" \
  '^Breakpoint 1, TPM0_IRQHandler \(\) at .*Sources/timer\.cpp:[0-9]+' \
  '^#0 +TPM0_IRQHandler \(\) at .*timer\.cpp:[0-9]+' \
  '^#1 +<signal handler called>' \
  '^#2 +(0x[0-9a-f]+ in )?[A-Za-z_]+ \(' \
  '^IPSR 33$' \
  '^reset: halted at the reset vector' \
  '^RESET_PC [0-9a-f]+ VECTOR1 [0-9a-f]+' \
  '^STEPPED_PC [0-9a-f]+' \
  '^Reset_Handler \+ [0-9]+ in section \.text' \
  'Breakpoint 2, Screen_Update' \
  "^wrote $WORK/screen.png" \
  '^Program received signal SIGSEGV' '^frozen: .*DefaultISR'

# The thread frame below the handler is the game's, with its source line.
grep -E '^#[2-9] .* at .*Sources/[a-z]+\.cpp:[0-9]+' "$out" >/dev/null ||
  fail "the backtrace does not reach the interrupted thread's source"

pc=$(value_of "$out" RESET_PC)
vector=$(value_of "$out" VECTOR1)
[ $((16#$pc)) -eq $((16#$vector & ~1)) ] || fail "after reset the PC is $pc, vector 1 says $vector"
stepped=$(value_of "$out" STEPPED_PC)
size=$((16#$stepped - 16#$pc))
[ "$size" -eq 2 ] || [ "$size" -eq 4 ] || fail "stepi moved the PC from $pc to $stepped"

[ "$(head -c 8 "$WORK/screen.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "monitor screen wrote no PNG"
wait_stub || fail "ufoni gdb exited with $?"
echo "exception_and_reset: passed"
