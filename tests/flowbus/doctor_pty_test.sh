#!/usr/bin/env bash
# flowbus doctor against bussim on a pseudo-terminal, in real time: each cause
# played once, and the verdict doctor must reach (its cause, and no other),
# with the exit code.
# usage: doctor_pty_test.sh BIN_DIR
set -euo pipefail
bin=$1
dir=$(mktemp -d)
chmod 755 "$dir"  # the case without permission runs as the user nobody
sim=
stop_sim() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  sim=
}
cleanup() { stop_sim; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset COMPORT_COM1 COMPORT_LOCK_DIR
export XDG_CONFIG_HOME="$dir/config"

# start_sim DEVICES [BUSSIM OPTIONS...]
start_sim() {
  stop_sim
  rm -f "$dir/com1"
  printf '%s\n' "$1" >"$dir/devices"
  shift
  "$bin/bussim" --link "$dir/com1" --devices "$dir/devices" "$@" 2>"$dir/bussim.err" &
  sim=$!
  for _ in $(seq 100); do [ -e "$dir/com1" ] && break; sleep 0.1; done
  [ -e "$dir/com1" ] || fail "bussim did not make $dir/com1: $(cat "$dir/bussim.err")"
}

# expect CAUSE EXIT [RUN-AS...] -- DOCTOR ARGUMENTS...
expect() {
  local cause=$1 code=$2 status=0
  shift 2
  local runner=()
  while [ "$1" != "--" ]; do runner+=("$1"); shift; done
  shift
  "${runner[@]}" "$bin/flowbus" doctor --format json "$@" >"$dir/report" 2>"$dir/doctor.err" || status=$?
  local got
  got=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["verdict"]["cause"])' "$dir/report") ||
    fail "no report: $(cat "$dir/report" "$dir/doctor.err")"
  [ "$got" = "$cause" ] || fail "verdict '$got' instead of '$cause': $(cat "$dir/report")"
  [ "$status" = "$code" ] || fail "exit $status instead of $code for '$cause'"
  echo "ok: $cause"
}

sound='1 dn=7 flow=1000
2 dn=7
3 dn=7'
start_sim "$sound";                            expect ok 0 -- --port "$dir/com1" 1 2 3
start_sim "$sound" --dead-line;                expect no_answer 1 -- --port "$dir/com1" 1 2 3
start_sim '9 dn=7';                            expect no_answer 1 -- --port "$dir/com1"
start_sim "$sound" --echo;                     expect echo 1 -- --port "$dir/com1" 1 2
start_sim "$sound" --swapped;                  expect swapped 1 -- --port "$dir/com1" 1 2
start_sim "$sound" --noise 20;                 expect noise 1 -- --port "$dir/com1" 1
start_sim "$sound" --second-master 500;        expect second_master 1 -- --port "$dir/com1" 1
start_sim '1 badcrc';                          expect bad_crc 1 -- --port "$dir/com1" 1
start_sim '1 wrongaddr';                       expect wrong_address 1 -- --port "$dir/com1" 1
start_sim '1 late=800
2';                                            expect late 1 -- --port "$dir/com1" 1 2
# Two meters at address 5 beside a sound one: their answers collide on the wire.
start_sim '1 dn=7
5 bytes=00E80339300015CD5B07003207
5 bytes=00112233445566778899AABBCC';           expect shared_address 1 -- --port "$dir/com1" 1 5

# A program that reads the port without a lock takes answers meant for the doctor.
start_sim "$sound"
cat "$dir/com1" >/dev/null &
reader=$!
expect port_used 1 -- --port "$dir/com1" 1 2 3
kill "$reader"; wait "$reader" 2>/dev/null || true

# Held by another program: a lock file naming a running process (bussim itself).
start_sim "$sound"
mkdir -p "$dir/locks"
printf '%10d\n' "$sim" >"$dir/locks/LCK..$(basename "$(readlink -f "$dir/com1")")"
expect port_held 3 env COMPORT_LOCK_DIR="$dir/locks" -- --port "$dir/com1" 1
rm -rf "$dir/locks"

# No permission: a terminal nobody may open, tried as the user nobody.
if [ "$(id -u)" = 0 ] && [ -x /usr/bin/setpriv ]; then
  chmod 000 "$(readlink -f "$dir/com1")"
  expect no_permission 3 /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- --port "$dir/com1" 1
else
  echo "skipped: no permission (needs root and setpriv to drop the rights)"
fi
stop_sim

expect device_missing 3 -- --port "$dir/nothing" 1
mkdir -p "$XDG_CONFIG_HOME/flowbus"
printf '[ports]\nCOM1=/dev/serial/by-id/usb-gone-adapter-if00-port0\n' >"$XDG_CONFIG_HOME/flowbus/ports.conf"
expect adapter_gone 3 -- --port COM1 1
rm "$XDG_CONFIG_HOME/flowbus/ports.conf"
mkdir "$XDG_CONFIG_HOME/flowbus/ports.conf"  # a settings "file" that cannot be read
expect settings_unreadable 3 -- --port COM1 1
echo "all passed"
