#!/usr/bin/env bash
# Times a frame capture of the running program against the least work the
# same capture can be, on a private X display, in one run:
#   - CTRL+F12 to a complete JPEG on disk (bench-hotkey-latency driving the
#     real velamira) against an MIT-SHM copy + libjpeg + one file write of
#     the same rectangle (bench-capture-reference, its total);
#   - our grabber's copy alone (bench-grab) against the bare MIT-SHM copy
#     (bench-capture-reference with no output file: copies alone).
#
#   bash bench/capture_compare.sh [BUILD_DIR] [REPEAT]
#
# BUILD_DIR defaults to "build" and must hold velamira, velamira-sample and
# the three bench programs; REPEAT (timed captures per program call) to 9.
# ROUNDS in the environment (default 3) sets how many times each program is
# called; ours and the reference swap order every round, and the table shows
# the median of the per-call medians.
#
# It starts its own Xvfb and openbox with HOME and the XDG folders in a
# temporary folder, shows a synthetic desktop picture as the root background,
# starts velamira and sizes its frame so that the hole is exactly 1920x1040.
# Everything it started is stopped on every way out.
#
# A missed target is reported, not failed: the script exits 0 then. It exits
# non-zero when a program or tool is missing or something fails to run.

set -euo pipefail

BUILD=${1:-build}
REPEAT=${2:-9}
ROUNDS=${ROUNDS:-3}
BIN=$BUILD/bench
APP=$BUILD/src/app/velamira
IM_CONVERT=${IM_CONVERT:-/usr/bin/convert}

HOLE_W=1920
HOLE_H=1040
# The frame's margins around the hole: 4 px left, right and bottom, 64 on top.
OUTER_W=$((HOLE_W + 8))
OUTER_H=$((HOLE_H + 68))
SCREEN_W=1936
SCREEN_H=1176
TITLE="Velamira (${HOLE_W}px x ${HOLE_H}px captura con marco transparente)"
HOTKEY_TARGET=1.5
COPY_TARGET=1.2

fail() {
  echo "capture_compare.sh: $*" >&2
  exit 1
}

if ! [[ $REPEAT =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ ]]; then
  echo "capture_compare.sh: REPEAT and ROUNDS must be positive whole numbers" >&2
  exit 2
fi
for program in "$APP" "$BIN/velamira-sample" "$BIN/bench-capture-reference" "$BIN/bench-grab" \
  "$BIN/bench-hotkey-latency"; do
  [[ -x $program ]] || fail "$program is missing; build it first (cmake --build $BUILD --target $(basename "$program"))"
done
for tool in Xvfb openbox xdotool xwininfo xprop display; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian: xvfb, openbox, xdotool, x11-utils, imagemagick)"
done
[[ -x $IM_CONVERT ]] || fail "$IM_CONVERT (ImageMagick) is needed to lay out the desktop picture"
APP=$(realpath "$APP")
BIN=$(realpath "$BIN")

WORK=$(mktemp -d)
STARTED=()

# Stops what we started, newest first, each by its PID: politely, then for
# good after a few seconds.
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local i pid tries
  for ((i = ${#STARTED[@]} - 1; i >= 0; i--)); do
    pid=${STARTED[i]}
    kill "$pid" 2>/dev/null || continue
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# A display and session of our own, so that nothing of the user's is touched
# and nothing of theirs is on the screen.
export HOME=$WORK/home
export XDG_CONFIG_HOME=$WORK/config
export XDG_DATA_HOME=$WORK/data
export XDG_CACHE_HOME=$WORK/cache
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY

Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
STARTED+=($!)
XVFB=$!
wait_for 20 "Xvfb to start" test -s "$WORK/display"
alive "$XVFB" || { cat "$WORK/xvfb.log" >&2; fail "Xvfb failed to start"; }
export DISPLAY=":$(head -n 1 "$WORK/display")"

openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
STARTED+=($!)
OPENBOX=$!
wait_for 20 "openbox to manage the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

"$APP" >"$WORK/velamira.log" 2>&1 &
STARTED+=($!)
VELAMIRA=$!
# Retried rather than synced: a search that never matches must still end.
find_window() { xdotool search --onlyvisible --name '^Velamira' | head -n 1 | grep .; }
wait_for 30 "the velamira window" find_window
WID=$(find_window)
xdotool windowsize "$WID" "$OUTER_W" "$OUTER_H"
xdotool windowmove "$WID" 0 0
# Qt adds " — Velamira" (the application's display name) to the title it
# gives X, so only the start is ours to check.
title_is() { [[ $(xdotool getwindowname "$WID") == "$TITLE"* ]]; }
wait_for 10 "the title '$TITLE' (velamira in frame mode with the window sized)" title_is
SHOWN_TITLE=$(xdotool getwindowname "$WID")
geometry() {
  xwininfo -id "$WID" | awk -F: '
    /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
    /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 }
    END { print x, y, w, h }'
}
placed() { [[ $(geometry) == "0 0 $OUTER_W $OUTER_H" ]]; }
wait_for 10 "the window at 0,0 sized ${OUTER_W}x${OUTER_H} (it is at $(geometry))" placed
read -r WIN_X WIN_Y _ _ <<<"$(geometry)"
HOLE_X=$((WIN_X + 4))
HOLE_Y=$((WIN_Y + 64))
CAPTURES="$HOME/Pictures/Capturas Velamira"
wait_for 10 "the capture folder $CAPTURES" test -d "$CAPTURES"

# A desktop-like picture exactly under the hole, on a plain background.
"$BIN/velamira-sample" "$HOLE_W" "$HOLE_H" "$WORK/sample.ppm" || fail "velamira-sample failed"
"$IM_CONVERT" -size "${SCREEN_W}x${SCREEN_H}" xc:'#3a6ea5' "$WORK/sample.ppm" -geometry "+$HOLE_X+$HOLE_Y" \
  -composite "$WORK/desktop.ppm" || fail "could not compose the desktop picture"
# display sets the root background and returns; its exit status says nothing
# about that, so the capture comparison further down is the check.
timeout 30 display -window root "$WORK/desktop.ppm" >/dev/null 2>&1 || true
sleep 0.5
alive "$VELAMIRA" || { cat "$WORK/velamira.log" >&2; fail "velamira exited"; }

# run [--also KEY NAME]... NAME KEY COMMAND...: runs one timed program and
# files the value of its KEY= line under NAME, and of each --also KEY= line
# under its NAME.
run() {
  local names=() keys=()
  while [[ $1 == --also ]]; do
    keys+=("$2")
    names+=("$3")
    shift 3
  done
  names+=("$1")
  keys+=("$2")
  shift 2
  local out
  if ! out=$("$@" 2>"$WORK/stderr"); then
    cat "$WORK/stderr" >&2
    fail "failed: $*"
  fi
  echo "$out" >>"$WORK/all.out"
  local i ms
  for i in "${!keys[@]}"; do
    ms=$(sed -n "s/^${keys[i]}=\\([0-9][0-9.]*\\)\$/\\1/p" <<<"$out")
    [[ -n $ms ]] || fail "no ${keys[i]} line from: $*"
    echo "$ms" >>"$WORK/${names[i]}.times"
  done
  LAST_OUT=$out
}

median_of() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

hotkey() {
  run --also first_round_ms hotkey_first hotkey hotkey_to_file_ms_median \
    "$BIN/bench-hotkey-latency" "$CAPTURES" --repeat "$REPEAT"
  LAST_CAPTURE=$(sed -n 's/^last_file=//p' <<<"$LAST_OUT")
  alive "$VELAMIRA" || { cat "$WORK/velamira.log" >&2; fail "velamira exited"; }
}
grab() {
  run --also first_copy_ms grab_first grab copy_ms_median \
    "$BIN/bench-grab" "$HOLE_X" "$HOLE_Y" "$HOLE_W" "$HOLE_H" --repeat "$REPEAT"
}
reference() {
  run reftotal total_ms_median \
    "$BIN/bench-capture-reference" "$HOLE_X" "$HOLE_Y" "$HOLE_W" "$HOLE_H" "$WORK/ref.jpg" --repeat "$REPEAT"
  # The copy alone, back to back like bench-grab's, so that both copies meet
  # the same caches.
  run refcopy copy_ms_median \
    "$BIN/bench-capture-reference" "$HOLE_X" "$HOLE_Y" "$HOLE_W" "$HOLE_H" - --repeat "$REPEAT"
}

# Alternate who goes first, so that a machine slowly warming up or throttling
# does not favour one side.
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    reference; hotkey; grab
  else
    hotkey; grab; reference
  fi
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Frame capture against references, ${HOLE_W}x${HOLE_H} hole at $HOLE_X,$HOLE_Y on Xvfb ${SCREEN_W}x${SCREEN_H}x24 + openbox"
echo "cpu: ${cpu:-unknown}, $(nproc) cores; $ROUNDS alternating rounds of $REPEAT captures each; medians in ms"
echo "window title: $SHOWN_TITLE"
echo

row() { printf '%-22s %-28s %10s %10s %7s %7s  %s\n' "$@"; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "ok" : "over" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

row "case" "reference" "ours" "reference" "ratio" "target" "result"
ours_ms=$(median_of "$WORK/hotkey.times")
ref_ms=$(median_of "$WORK/reftotal.times")
r=$(ratio "$ours_ms" "$ref_ms")
row "CTRL+F12 to JPEG file" "SHM copy + libjpeg + write" "$ours_ms" "$ref_ms" "$r" "$HOTKEY_TARGET" \
  "$(verdict "$r" "$HOTKEY_TARGET")"
ours_ms=$(median_of "$WORK/grab.times")
ref_ms=$(median_of "$WORK/refcopy.times")
r=$(ratio "$ours_ms" "$ref_ms")
row "screen copy" "bare SHM copy" "$ours_ms" "$ref_ms" "$r" "$COPY_TARGET" "$(verdict "$r" "$COPY_TARGET")"

echo
echo "first capture of each hot-key call (not in the medians): $(median_of "$WORK/hotkey_first.times") ms (median of $ROUNDS);" \
  "first copy of each bench-grab call: $(median_of "$WORK/grab_first.times") ms"
# Same pixels, same settings: the program's file and the reference's must be
# the same bytes, which also shows that both copied the same rectangle.
if cmp -s "$LAST_CAPTURE" "$WORK/ref.jpg"; then
  echo "JPEG output: the program's capture is byte-identical to the reference's ($(stat -c %s "$WORK/ref.jpg") bytes)"
else
  echo "JPEG output: DIFFERENT from the reference's (program $(stat -c %s "$LAST_CAPTURE") bytes," \
    "reference $(stat -c %s "$WORK/ref.jpg") bytes)"
fi
exit 0
