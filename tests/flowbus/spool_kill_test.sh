#!/usr/bin/env bash
# flowbus watch killed with SIGKILL while its broker is away, its spool then
# cut inside the last record (a power loss), and started again on the same
# spool once the broker is back: every reading in the spool but the cut one
# reaches a subscriber, in order, before the new ones; the cut is said.
# usage: spool_kill_test.sh BIN_DIR
set -euo pipefail
bin=$1
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$dir"/*.err; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}
# Waits up to 60 s for a condition (the machine may be loaded).
wait_for() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $dir/
log_type error
user $(id -un)
CONF
broker=
start_broker() {
  /usr/sbin/mosquitto -c "$dir/mosquitto.conf" 2>>"$dir/broker.err" &
  broker=$!
  pids+=("$broker")
  wait_for "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || fail "the broker does not listen"
}
stop_broker() { kill -TERM "$broker" && wait "$broker" || true; }

start_broker
# A persistent session: what is published while the broker restarts still arrives.
mosquitto_sub -h 127.0.0.1 -p "$port" -i flowbus-spool-test -c -q 1 -t 'site/bus1/#' -F '%t %p' \
  >"$dir/arrived" 2>"$dir/sub.err" &
pids+=("$!")
wait_for "mosquitto_pub -h 127.0.0.1 -p $port -t site/bus1/probe -q 1 -m probe; grep -q probe '$dir/arrived'" ||
  fail "the subscriber does not receive"
stop_broker

cat >"$dir/devices" <<'DEVICES'
1   bytes=00E80339300015CD5B07003207
2   bytes=00E80339300015CD5B07003207
DEVICES
"$bin/bussim" --link "$dir/com1" --devices "$dir/devices" 2>"$dir/bussim.err" &
pids+=("$!")
wait_for "[ -e '$dir/com1' ]" || fail "bussim did not make its link"
watch() {
  exec "$bin/flowbus" watch 1 2 --every 5s --format csv --port "$dir/com1" --mqtt "mqtt://127.0.0.1:$port" \
    --topic site/bus1 --mqtt-spool "$dir/spool" "$@"
}

echo "== killed during the outage"
watch >"$dir/run1.csv" 2>"$dir/run1.err" &
run=$!
pids+=("$run")
records() { local n; n=$(grep -c "$1" "$2" 2>/dev/null) || true; echo "${n:-0}"; }
wait_for "[ \$(records '^R ' '$dir/spool/mqtt.spool') -ge 3 ]" || fail "the spool did not fill"
kill -KILL "$run"
wait "$run" 2>/dev/null || true
spooled=$(grep -c '^R ' "$dir/spool/mqtt.spool")
# Every printed reading is in the spool, in the same order (time and address).
# A reading is spooled before it is printed: the kill may leave one more.
python3 - "$dir" <<'PY' || fail "the spool does not match what was printed"
import json, sys
d = sys.argv[1]
spool = [json.loads(l.split("\t", 2)[2]) for l in open(d + "/spool/mqtt.spool") if l.startswith("R ")]
spool = [[r["time"], str(r["address"])] for r in spool]
rows = [l.split(",")[:2] for l in open(d + "/run1.csv").read().splitlines()[1:]]
assert rows and spool[:len(rows)] == rows, (spool, rows)
assert len(spool) <= len(rows) + 1, (spool, rows)
PY
size=$(stat -c %s "$dir/spool/mqtt.spool")
truncate -s $((size - 10)) "$dir/spool/mqtt.spool"  # the last record cut

echo "== started again with the broker back"
start_broker
status=0
timeout 120 bash -c "$(declare -f watch); bin='$bin' dir='$dir' port='$port' watch --count 1" \
  >"$dir/run2.csv" 2>"$dir/run2.err" || status=$?
[ "$status" = 0 ] || fail "the second run ended with $status"
grep -q "was cut off" "$dir/run2.err" || fail "the cut record was not said"
grep -q "$((spooled - 1)) readings from the spool go first" "$dir/run2.err" || fail "the spooled readings were not said"
wait_for "[ \$(records '^site/bus1/[12] ' '$dir/arrived') -ge $((spooled - 1 + 2)) ]" || fail "not every reading arrived"
python3 - "$dir" "$spooled" <<'PY' || fail "what arrived is not every reading once in order"
import json, sys
d, spooled = sys.argv[1], int(sys.argv[2])
rows = [l.split(",")[:2] for l in open(d + "/run1.csv").read().splitlines()[1:]][:spooled - 1]
rows += [l.split(",")[:2] for l in open(d + "/run2.csv").read().splitlines()[1:]]
seen = []
for line in open(d + "/arrived").read().splitlines():
    topic, payload = line.split(" ", 1)
    if topic in ("site/bus1/1", "site/bus1/2"):
        reading = json.loads(payload)
        key = [reading["time"], str(reading["address"])]
        if key not in seen:  # a duplicate only as QoS 1 allows
            seen.append(key)
assert seen == rows, (seen, rows)
PY
echo "all passed"
