#!/usr/bin/env bash
# ./kit demo on a virtual display, with the programs of a finished build: the window
# comes up against the simulator, closing it ends the demo with nothing left running
# or behind; and the awkward starts: no display, a run killed outright, COM1 already
# mapped by the user, two runs at once.
# usage: demo_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1
export KIT_DEMO_BIN=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
export TMPDIR=$scratch/tmp  # where the demo runs keep their private directories
mkdir "$TMPDIR"
export XDG_RUNTIME_DIR=$scratch/runtime  # else Qt makes one in TMPDIR
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM COMPORT_COM1 COMPORT_COM2
demos=()

fail() { echo "FAIL: $*" >&2; for f in "$scratch"/*.out; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

cleanup() {
  local pid
  for pid in "${demos[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${demos[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "${xvfb:-}" ] || { kill -TERM "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT

# -noreset: else the server resets each time its last client leaves and turns the next away meanwhile
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=:$(cat "$scratch/display")

start_demo() {  # start_demo NAME [ENV=VALUE...] [-- ARGS]: ./kit demo in the background, output to NAME.out
  local name=$1; shift
  local env=() args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do env+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; args=("$@"); }
  (cd "$source_dir" && exec env "${env[@]}" ./kit demo "${args[@]}") >"$scratch/$name.out" 2>&1 &
  demos+=($!)
  last_demo=$!
}

windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

wait_windows() {  # wait_windows TITLE COUNT: until COUNT windows so titled are shown
  for _ in $(seq 600); do
    [ "$(windows "$1" | wc -l)" -eq "$2" ] && return 0
    sleep 0.2
  done
  fail "expected $2 window(s) '$1', found $(windows "$1" | wc -l)"
}

finish_demo() {  # finish_demo PID NAME: the run ends with status 0 and says it cleaned up
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "$2 ended with status $status"
  grep -q "Demo ended: simulator stopped" "$scratch/$2.out" || fail "$2 did not report its end"
}

com1_of() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^COMPORT_COM1=//p'; }

# Checks a running demo's window: its program has COM1 on the demo's own link, which
# points at a live simulator's pseudo-terminal. Prints the link.
check_running() {  # check_running WINDOW_ID
  local pid link dir sim
  pid=$(xdotool getwindowpid "$1")
  link=$(com1_of "$pid")
  dir=$(dirname "$link")
  case "$dir" in "$TMPDIR"/kit-demo.*) ;; *) fail "COM1 of the program is '$link', not in a demo directory" ;; esac
  [ -L "$link" ] && [[ "$(readlink "$link")" == /dev/pts/* ]] || fail "$link is not a link to a pseudo-terminal"
  sim=$(cat "$dir/bussim.pid")
  tr '\0' ' ' <"/proc/$sim/cmdline" | grep -q "bussim --link $link" || fail "no simulator serves $link"
  echo "$link"
}

check_clean() {  # nothing of any demo run is left: no directory, no link, no process
  local left p
  left=$(ls -A "$TMPDIR")
  [ -z "$left" ] || fail "left behind in $TMPDIR: $left"
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in
      */bussim | */kestrane | */doravel)
        ! grep -qF "$TMPDIR" "$p/environ" 2>/dev/null || fail "still running: $(tr '\0' ' ' <"$p/cmdline")" ;;
    esac
  done
  [ -z "$(windows Kestrane)$(windows Doravel)" ] || fail "a window is still open"
}

# --- Refused starts: no display, an unknown program ---------------------------------------
status=0
(cd "$source_dir" && env -u DISPLAY ./kit demo) >"$scratch/nodisplay.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "xvfb-run -a ./kit demo" "$scratch/nodisplay.out" ||
  fail "without a display: status $status, no advice to use xvfb-run"
status=0
(cd "$source_dir" && ./kit demo kestrel) >"$scratch/badarg.out" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q "usage: ./kit demo \[doravel\]" "$scratch/badarg.out" ||
  fail "an unknown program: status $status, no usage"
check_clean

# --- The demo: Kestrane comes up on the simulator; closing it ends everything --------------
start_demo plain
plain=$last_demo
wait_windows Kestrane 1
check_running "$(windows Kestrane)" >/dev/null
"$here/close_window.py" "$(windows Kestrane)"
finish_demo "$plain" plain
check_clean

# --- Doravel instead ---------------------------------------------------------------------
start_demo doravel -- doravel
doravel=$last_demo
wait_windows Doravel 1
check_running "$(windows Doravel)" >/dev/null
"$here/close_window.py" "$(windows Doravel)"
finish_demo "$doravel" doravel
check_clean

# --- Two runs killed outright, then two runs at once, the first with COM1 already mapped ---
# kill_run MODE: starts a demo and kills it outright; "script" kills the script alone, whose
# simulator and program must then end by themselves; "all" kills the simulator first, so
# that its link is left behind. Sets killed_dir to the run's directory.
kill_run() {
  local run link sim
  start_demo "killed-$1"
  run=$last_demo
  wait_windows Kestrane 1
  link=$(check_running "$(windows Kestrane)")
  sim=$(cat "$(dirname "$link")/bussim.pid")
  [ "$1" = script ] || kill -KILL "$sim"
  kill -KILL "$run"
  { wait "$run"; } 2>/dev/null || true
  wait_windows Kestrane 0
  for _ in $(seq 600); do [ -e "/proc/$sim" ] || break; sleep 0.2; done
  [ ! -e "/proc/$sim" ] || fail "the simulator of a killed run is still running"
  # The link stays only when the simulator could not remove it; its pseudo-terminal is
  # gone then, though another program may have got its number since.
  if [ "$1" = script ]; then
    [ ! -L "$link" ] || fail "the simulator did not remove its link when its run was killed"
  else
    [ -L "$link" ] || fail "the run killed with its simulator left no link to clean up"
  fi
  killed_dir=$(dirname "$link")
}
# reports_removal NAME DIR: the run NAME removed DIR of a killed run and said so
reports_removal() {
  [ ! -e "$2" ] || fail "$2 of a killed run is still there"
  grep -q "Removed $2, left behind by a demo run that was killed" "$scratch/$1.out" ||
    fail "$1 did not report the clean-up of $2"
}
kill_run script
killed_dir_script=$killed_dir
kill_run all
reports_removal killed-all "$killed_dir_script"

start_demo first COMPORT_COM1=/dev/ttyS0
first=$last_demo
wait_windows Kestrane 1
first_link=$(check_running "$(windows Kestrane)")
reports_removal first "$killed_dir"
grep -q "COMPORT_COM1 is set to '/dev/ttyS0'; the demo points COM1 at its simulator instead" "$scratch/first.out" ||
  fail "the user's COM1 mapping was not reported"

start_demo second
second=$last_demo
wait_windows Kestrane 2
grep -q "Another demo is running (pid $first, COM1 at $(dirname "$first_link")/com1)" "$scratch/second.out" ||
  fail "the second run did not report the first"
links=()
for id in $(windows Kestrane); do links+=("$(check_running "$id")"); done
[ "${links[0]}" != "${links[1]}" ] || fail "two runs share one link"

"$here/close_window.py" $(windows Kestrane)
finish_demo "$first" first
finish_demo "$second" second
check_clean
echo "demo: runs, ends cleanly, and copes with killed runs, a mapped COM1 and a second run"
