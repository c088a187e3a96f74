#!/usr/bin/env bash
# What a client that is no well-behaved GDB gets, over a real socket on the
# real image: a NAK for a bad checksum, an error for an oversized packet and
# for memory outside the map, the empty reply for an unknown packet; a second
# client refused with a message; a client gone mid-run leaves the stub
# waiting for the next. And the command's own bad input: one line, exit 2.
UFONI=$1 ELF=$2 WORK=$3
. "$(dirname "$0")/lib.sh"

frame() {  # a packet with its checksum
  local sum
  sum=$(printf '%s' "$1" | od -An -tu1 -v | awk '{ for (i = 1; i <= NF; i++) s += $i } END { printf "%02x", s % 256 }')
  printf '$%s#%s' "$1" "$sum"
}
# talk FD BYTES [ack|packet|line]: sends, then reads the reply: one byte
# (ack), up to a packet's checksum (packet, the default) or a line.
talk() {
  local reply="" c="" n=-1
  printf '%s' "$2" >&"$1"
  case "${3:-packet}" in
    ack) IFS= read -r -N 1 -t 5 -u "$1" reply || true ;;
    line) IFS= read -r -t 5 -u "$1" reply || true ;;
    packet)
      while [ $n -ne 0 ] && IFS= read -r -N 1 -t 5 -u "$1" c; do
        reply+=$c
        if [ $n -gt 0 ]; then n=$((n - 1)); elif [ "$c" = "#" ]; then n=2; fi
      done ;;
  esac
  printf '%s' "$reply"
}
check() {  # check WHAT GOT WANT(regex)
  [[ "$2" =~ $3 ]] || fail "$1: got '$2', want /$3/"
}

start_stub
exec 3<>"/dev/tcp/127.0.0.1/$port"
check "bad checksum" "$(talk 3 '$g#00' ack)" '^-$'
check "its resend" "$(talk 3 "$(frame g)")" '^\+\$[0-9a-f]{168}#[0-9a-f]{2}$'
printf + >&3
check "line noise" "$(talk 3 "garbage$(frame '?')")" '^\+\$T05'
printf + >&3
big="X1ffff000,1:$(head -c 20000 /dev/zero | tr '\0' 'a')"
check "oversized" "$(talk 3 "$(frame "$big")")" '^\+\$E01#'
printf + >&3
check "outside the map" "$(talk 3 "$(frame m30000000,4)")" '^\+\$E01#'
printf + >&3
check "write to flash" "$(talk 3 "$(frame M0,4:00000000)")" '^\+\$E01#'
printf + >&3
check "unknown" "$(talk 3 "$(frame qNoSuchThing)")" '^\+\$#00$'
printf + >&3
check "malformed" "$(talk 3 "$(frame 'Z0,zz')")" '^\+\$E01#'
printf + >&3

exec 4<>"/dev/tcp/127.0.0.1/$port"
check "second client" "$(talk 4 "$(frame '?')" line)" 'one client at a time'
exec 4>&-

# Ctrl-C stops a running target.
check "continue" "$(talk 3 "$(frame c)" ack)" '^\+$'
check "Ctrl-C" "$(talk 3 $'\x03')" '^\$T02'
printf + >&3

# Let it run, then vanish: the stub waits for the next client, who finds the
# target halted where the run had got to.
check "continue" "$(talk 3 "$(frame c)" ack)" '^\+$'
sleep 0.2
exec 3>&-
for _ in $(seq 100); do grep -q "the debugger left" "$WORK/ufoni.err" && break; sleep 0.05; done
exec 3<>"/dev/tcp/127.0.0.1/$port"
check "the next client" "$(talk 3 "$(frame '?')")" '^\+\$T05'
printf + >&3
time_reply=$(talk 3 "$(frame "qRcmd,$(printf time | od -An -tx1 | tr -d ' \n')")")
check "monitor time" "$time_reply" '^\+\$O'
printf + >&3
talk 3 "$(frame k)" ack >/dev/null
exec 3>&-
wait_stub || fail "ufoni gdb exited with $?"
grep -q "refused a second debugger" "$WORK/ufoni.err" || fail "no word of the refused client"
grep -q "the debugger left; the game runs on" "$WORK/ufoni.err" || fail "no word of the client gone"

# The command's own bad input.
for args in "--port 70000" "--port abc" "--engine host" "--firmware $WORK/none.elf"; do
  set +e
  # shellcheck disable=SC2086
  "$UFONI" gdb $args >"$WORK/bad.out" 2>&1
  status=$?
  set -e
  [ $status -eq 2 ] && [ "$(wc -l <"$WORK/bad.out")" -eq 1 ] || fail "ufoni gdb $args: exit $status: $(cat "$WORK/bad.out")"
done
echo "bad_input: passed"
