#!/usr/bin/env bash
# flowbus through the real serial port component against bussim on a
# pseudo-terminal, in real time: a search, a reading, an address change seen
# on the bus, and Ctrl+C during a search.
# usage: real_port_test.sh BIN_DIR
set -euo pipefail
bin=$1
dir=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$dir/devices" <<'DEVICES'
1   bytes=00E80339300015CD5B07003207
12  dn=10 error=3
DEVICES
"$bin/bussim" --link "$dir/com1" --devices "$dir/devices" --log "$dir/log" 2>"$dir/bussim.err" &
sim=$!
for _ in $(seq 100); do [ -e "$dir/com1" ] && break; sleep 0.1; done
[ -e "$dir/com1" ] || fail "bussim did not make $dir/com1"
flowbus() { "$bin/flowbus" "$@" --port "$dir/com1"; }

echo "== search --range 0-20"
found=$(flowbus search --range 0-20 --quiet)
[ "$found" = $'1\n12' ] || fail "search found '$found'"

echo "== read"
row=$(flowbus read 1 --format csv | tail -n 1)
[[ "$row" == *",1,ok,OK,50,5.6243,12345.6789,1234.5,1000,123456789," ]] || fail "read gave '$row'"

echo "== set-address 1 5"
flowbus set-address 1 5 --yes || fail "set-address exit $?"
grep -q "heard    01 03 00 0D 05 01 E6 69" "$dir/log" || fail "the change request is not in the log"
found=$(flowbus search --range 0-6 --quiet)
[ "$found" = "5" ] || fail "after the change the search found '$found'"
flowbus set-address 5 12 --yes 2>"$dir/refused" && fail "a change to the taken address 12 was made"
grep -q "address 12 is taken" "$dir/refused" || fail "the refusal says: $(cat "$dir/refused")"

echo "== Ctrl+C during a search"
"$bin/flowbus" search --port "$dir/com1" 2>"$dir/progress" &
run=$!
for _ in $(seq 100); do grep -q "address 3:" "$dir/progress" && break; sleep 0.1; done
requests_before=$(grep -c heard "$dir/log")
kill -INT "$run"
status=0
wait "$run" || status=$?
[ "$status" = 130 ] || fail "exit $status after Ctrl+C, not 130"
requests_after=$(grep -c heard "$dir/log")
[ $((requests_after - requests_before)) -le 1 ] || fail "$((requests_after - requests_before)) requests after the signal"
# The port was closed: it opens again at once (it is opened exclusively).
[ "$(flowbus search --range 5-5 --quiet)" = "5" ] || fail "the port did not open again after the stop"
echo "all passed"
