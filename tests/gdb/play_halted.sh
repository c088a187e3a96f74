#!/usr/bin/env bash
# ufoni play --gdb in a terminal: the game waits, halted, for the debugger;
# the status line says HALTED while GDB holds it and RUNNING once it detaches.
UFONI=$1 ELF=$2 WORK=$3
. "$(dirname "$0")/lib.sh"

session="ufoni_gdb_play_$$"
stop_tmux() { tmux kill-session -t "$session" 2>/dev/null || true; }
trap 'stop_tmux; cleanup' EXIT
tmux new-session -d -s "$session" -x 140 -y 40 \
  "TERM=xterm-256color '$UFONI' play --ui term --firmware '$ELF' --gdb 0 2>'$WORK/play.err'"
# pane_shows REGEX: waits (up to 10 s) until the terminal shows it.
pane_shows() {
  for _ in $(seq 100); do
    tmux capture-pane -t "$session" -p >"$WORK/pane.out" 2>/dev/null || true
    grep -E -q -- "$1" "$WORK/pane.out" && return 0
    sleep 0.1
  done
  fail "the terminal never showed /$1/"
}
for _ in $(seq 100); do
  port=$(sed -n 's/^ufoni gdb: listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/play.err" 2>/dev/null)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "play printed no port"
pane_shows 'T 0\.0 S +HALTED'

# Stopped at a breakpoint some frames in, then left to run.
cat >"$WORK/play.gdb" <<'GDB'
break Screen_Update
continue
continue
shell touch "$WORK/at_breakpoint"
shell sleep 1
detach
GDB
WORK=$WORK timeout 60 gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -x "$WORK/play.gdb" "$ELF" \
  >"$WORK/gdb.out" 2>&1 &
gdb_pid=$!
for _ in $(seq 100); do [ -e "$WORK/at_breakpoint" ] && break; sleep 0.1; done
pane_shows 'T 0\.[1-9] S +HALTED'
wait "$gdb_pid" || fail "gdb-multiarch failed"
pane_shows 'S +RUNNING'
tmux send-keys -t "$session" q
for _ in $(seq 50); do tmux has-session -t "$session" 2>/dev/null || break; sleep 0.1; done
tmux has-session -t "$session" 2>/dev/null && fail "play did not quit"
echo "play_halted: passed"
