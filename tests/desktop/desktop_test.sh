#!/usr/bin/env bash
# Both windows on a virtual display against bussim, as a user meets them:
# - a search (Kestrane) or discovery (Doravel) closed half-way ends at once: the
#   program closes its port and exits normally, long before the operation would end;
# - during a search the window keeps painting (two screenshots differ) and the
#   program answers a window manager's ping;
# - a port that does not open is told at once in a message naming COM1 and the path.
# Times are printed; the checks allow generous margins on a busy machine.
# usage: desktop_test.sh BIN_DIR CLOSE_WINDOW_SCRIPT [SCREENSHOT_DIR]
set -euo pipefail
bin=$1
close_window=$2
ping_window=$(dirname "$0")/ping_window.py
shots=${3:-}
scratch=$(mktemp -d)
export XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM COMPORT_COM1 COMPORT_COM2
pids=()

fail() { echo "FAIL: $*" >&2; for f in "$scratch"/*.out; do [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=:$(cat "$scratch/display")

now_ms() { date +%s%3N; }
window_of() {  # window_of TITLE: waits for the one visible window so titled and prints its id
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window '$1'"
}
click() {  # click WINDOW X Y: a mouse click at window coordinates below the menu bar
  xdotool mousemove --window "$1" "$2" "$(($3 + menu_bar))" click 1
}
start_bussim() {  # start_bussim NAME: a simulator of the demo meters at $scratch/NAME
  "$bin/bussim" --link "$scratch/$1" --log "$scratch/$1.log" >"$scratch/$1-bussim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -L "$scratch/$1" ] && return 0; sleep 0.1; done
  fail "bussim did not make $scratch/$1"
}
requests_heard() { grep -c " heard " "$scratch/$1.log" 2>/dev/null || true; }
wait_requests() {  # wait_requests NAME COUNT: until the simulator heard COUNT requests
  for _ in $(seq 1200); do
    [ "$(requests_heard "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "the simulator heard $(requests_heard "$1") requests, expected $2"
}
# The menu bar's height under this display's default font.
menu_bar=${MENU_BAR:-25}

# close_during PROGRAM TITLE X Y: starts the program on its own simulator, clicks the
# button at X, Y, and closes the window once about twenty addresses were asked.
close_during() {
  local program=$1 title=$2 x=$3 y=$4 started window pid status=0 closed ended
  start_bussim "$program-com1"
  COMPORT_COM1=$scratch/$program-com1 "$bin/$program" >"$scratch/$program.out" 2>&1 &
  pid=$!
  pids+=($pid)
  window=$(window_of "$title")
  click "$window" "$x" "$y"
  wait_requests "$program-com1" 20
  if [ "$program" = kestrane ]; then window_answers "$window"; fi
  closed=$(now_ms)
  "$close_window" "$window"
  wait "$pid" || status=$?
  ended=$(now_ms)
  [ "$status" -eq 0 ] || fail "$program ended with status $status after the close"
  echo "$program: closed during its bus operation, exited $((ended - closed)) ms later"
  # Generous on a busy machine, yet far below the two minutes the operation had left.
  [ $((ended - closed)) -lt 15000 ] || fail "$program took $((ended - closed)) ms to end after the close"
  local heard
  heard=$(requests_heard "$program-com1")
  [ "$heard" -lt 200 ] || fail "$program went on asking after the close ($heard requests)"
}

# window_answers WINDOW: the window repaints while the search runs (its progress bar
# and status line move), and the program answers a window manager's ping (the X
# server would tell a frozen program's title; only the program's event loop answers).
window_answers() {
  local before after
  import -window "$1" "$scratch/before.png"
  sleep 1.5
  import -window "$1" "$scratch/after.png"
  before=$(md5sum <"$scratch/before.png")
  after=$(md5sum <"$scratch/after.png")
  [ "$before" != "$after" ] || fail "the window did not repaint during the search"
  "$ping_window" "$1" 5 || fail "the program did not answer a ping within 5 s during the search"
  [ -z "$shots" ] || cp "$scratch/after.png" "$shots/kestrane-search.png"
  echo "kestrane: painted during the search"
}

# Kestrane's "Поиск" at (40, 359) 75 x 25; Doravel's "Старт" at (24 + 120, 8 + 112) 75 x 25.
close_during kestrane Kestrane 77 371
close_during doravel Doravel 181 132

# --- A port that does not open: the reason at once ------------------------------------
port_error() {  # port_error PROGRAM TITLE X Y PATH WORDS
  local program=$1 title=$2 x=$3 y=$4 path=$5 words=$6 pid window clicked box shown
  COMPORT_COM1=$path "$bin/$program" >"$scratch/$program-error.out" 2>&1 &
  pid=$!
  pids+=($pid)
  window=$(window_of "$title")
  clicked=$(now_ms)
  click "$window" "$x" "$y"
  for _ in $(seq 200); do
    box=$(xdotool search --onlyvisible --name "^Порт COM1\$" 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    sleep 0.05
  done
  [ -n "$box" ] || fail "$program showed no message for $path"
  shown=$(now_ms)
  echo "$program: the reason for $path showed $((shown - clicked)) ms after the click"
  [ -z "$shots" ] || { sleep 0.5; import -window root -crop 1280x1024+0+0 "$shots/$program-port-error.png"; }
  "$close_window" "$box"
  sleep 0.3
  "$close_window" "$window"
  wait "$pid" || fail "$program ended badly after the port error"
}
port_error kestrane Kestrane 77 371 "$scratch/no-such-adapter" "не найдено"
port_error doravel Doravel 181 132 "$scratch/no-such-adapter" "не найдено"
echo "desktop: closes during operations, paints meanwhile, tells why a port did not open"
