# Shared by the debugger tests: `ufoni gdb` on a free port and gdb-multiarch
# in batch mode against it. A test sources this with UFONI (the command),
# ELF (the image) and WORK (a directory of its own) set.
set -euo pipefail

stub_pid=""
port=""
rm -rf "$WORK"
mkdir -p "$WORK"

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.out "$WORK"/*.err; do
    [ -f "$f" ] || continue
    echo "----- $(basename "$f")" >&2
    tail -60 "$f" >&2
  done
  exit 1
}

cleanup() {
  if [ -n "$stub_pid" ] && kill -0 "$stub_pid" 2>/dev/null; then kill "$stub_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# start_stub [SCENARIO] [ufoni options...]: `ufoni gdb` on a port the system
# picks, its port read from the line it prints.
start_stub() {
  "$UFONI" gdb "$@" --port 0 --firmware "$ELF" >"$WORK/ufoni.out" 2>"$WORK/ufoni.err" &
  stub_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^ufoni gdb: listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/ufoni.out")
    [ -n "$port" ] && return 0
    kill -0 "$stub_pid" 2>/dev/null || fail "ufoni gdb ended before it listened"
    sleep 0.1
  done
  fail "ufoni gdb printed no port"
}

# run_gdb [gdb arguments...]: batch gdb connected to the stub; its output in
# $WORK/gdb.out.
run_gdb() {
  timeout 120 gdb-multiarch -nx -batch -ex "set pagination off" -ex "set confirm off" \
    -ex "target remote 127.0.0.1:$port" "$@" "$ELF" >"$WORK/gdb.out" 2>&1 ||
    fail "gdb-multiarch failed or timed out"
}

# wait_stub: the stub's exit status (it must end within 60 s).
wait_stub() {
  local status=0
  for _ in $(seq 600); do
    kill -0 "$stub_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$stub_pid" 2>/dev/null && fail "ufoni gdb did not end"
  wait "$stub_pid" || status=$?
  stub_pid=""
  return $status
}

# expect_in_order FILE REGEX...: each extended regular expression matches a
# line of FILE after the line the one before matched.
expect_in_order() {
  local file=$1 line=0 n
  shift
  for re in "$@"; do
    n=$(tail -n +$((line + 1)) "$file" | grep -n -m1 -E -- "$re" | cut -d: -f1) ||
      fail "$(basename "$file"): no line matching '$re' after line $line"
    [ -n "$n" ] || fail "$(basename "$file"): no line matching '$re' after line $line"
    line=$((line + n))
  done
}

# vcd_fifo NAME: a pipe for a VCD trace whose MD5 sum lands in $WORK/NAME.md5
# (a whole game's trace is some hundred megabytes: never written to disk).
vcd_fifo() {
  mkfifo "$WORK/$1.vcd"
  timeout 300 md5sum <"$WORK/$1.vcd" >"$WORK/$1.md5" &
}

# vcd_sum NAME: the sum, once the trace's writer has closed the pipe.
vcd_sum() {
  for _ in $(seq 100); do
    [ -s "$WORK/$1.md5" ] && break
    sleep 0.1
  done
  cut -d' ' -f1 "$WORK/$1.md5"
}

# value_of FILE KEY: the word after "KEY " on the last line that has it.
value_of() {
  sed -n "s/.*$2 \([^ ]*\).*/\1/p" "$1" | tail -1
}
