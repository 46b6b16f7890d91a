#!/usr/bin/env bash
# The demo's clean-up in ./kit touches only what a demo run made: a process id
# that now belongs to another program is not signalled, a program whose name
# merely holds "kit" is not taken for a running demo, and a kit-demo.* entry
# that is a symbolic link is left alone.
# usage: kit_cleanup_test.sh SOURCE_DIR
set -euo pipefail
scratch=$(mktemp -d)
export TMPDIR=$scratch
strangers=()
cleanup() {
  local pid
  for pid in "${strangers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:.*Z' "/proc/$1/status"; }  # zombies count as ended

# stranger NAME: a process of another program named NAME, not a child of this shell; prints its id.
stranger() {
  local pid
  pid=$(sh -c 'bash -c "exec -a \"\$0\" sleep 300" "$1" </dev/null >/dev/null 2>&1 & echo $!' sh "$1")
  for _ in $(seq 50); do grep -qF -- "$1" "/proc/$pid/cmdline" 2>/dev/null && break; sleep 0.1; done
  echo "$pid"
}

# shellcheck source=../../kit
source "$1/kit"
set +e

# A demo run ends long after its simulator died; the simulator's id now belongs to another program.
DEMO_DIR=$scratch/kit-demo.$$.run
mkdir "$DEMO_DIR"
other=$(stranger editor)
strangers+=("$other")
DEMO_SIM=$other DEMO_PROGRAM='' DEMO_PROGRAM_PATH=/nonexistent/kestrane
stop_demo >/dev/null
sleep 0.5  # a signal, had one been sent, has ended it by now
alive "$other" || fail "stop_demo signalled process $other, which it did not start"
[ ! -e "$DEMO_DIR" ] || fail "stop_demo left $DEMO_DIR"

# A run's directory whose process id now belongs to a program with "kit" in its name.
kit_like=$(stranger rtkit-daemon)
strangers+=("$kit_like")
dir=$scratch/kit-demo.$kit_like.abc123
mkdir "$dir"
out=$(clean_stale_demos)
[[ "$out" != *"Another demo is running"* ]] || fail "took $kit_like (rtkit-daemon) for a demo run: $out"
[ ! -e "$dir" ] || fail "left $dir, whose run is gone"

# A symbolic link named like a run's directory, pointing at a directory with a live process's id.
target=$scratch/target
mkdir "$target"
victim=$(stranger "victim $scratch/kit-demo.1.link/com1")
strangers+=("$victim")
echo "$victim" >"$target/bussim.pid"
ln -s "$target" "$scratch/kit-demo.1.link"
clean_stale_demos >/dev/null
sleep 0.5
[ -L "$scratch/kit-demo.1.link" ] || fail "removed the symbolic link kit-demo.1.link"
[ -f "$target/bussim.pid" ] || fail "changed the directory behind the link"
alive "$victim" || fail "signalled process $victim named behind a link"
echo "kit clean-up: all cases passed"
