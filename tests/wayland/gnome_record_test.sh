#!/usr/bin/env bash
# Recording in a GNOME session: headless GNOME Shell 43 with Xwayland, the
# desktop portal (xdg-desktop-portal with its GNOME backend), PipeWire and
# WirePlumber, in normal mode, run as an unprivileged user of its own
# (tests/wayland/gnome_session.sh).
#
#   gnome_record_test.sh VELAMIRA ANIMATION_WINDOW CHECK_CLIP
#
# The test animation (an X11 window, as the program is) lies under the
# frame's hole. The desktop's "Screen Share" question is answered as a user
# does, with keys given through mutter's RemoteDesktop interface. Checked:
#   - the question cancelled: `velamira --record start` says why in one
#     Spanish line, exits 1, and leaves no file;
#   - the question answered (the monitor chosen, "Remember this selection"
#     left on): about five seconds recorded as a GIF, every frame of it a
#     frame of the animation, in order, at the clip's rate (CHECK_CLIP);
#   - the program started again, recording an MP4 (at 15 frames a second):
#     the stored permission opens the recording without a question, and the
#     clip checks as well.
#
# SCREENSHOT_ON_FAILURE=FILE keeps a screenshot of a failure there.
# Exits 77 (skipped) when not run as root, or when gnome-shell cannot run on
# this machine at all; any failure after the session is up is a failure.

set -euo pipefail
# A command that fails outside the checks says where, for whoever reads a
# failure.
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

VELAMIRA=$1
ANIMATION=$2
CHECK_CLIP=$3
SKIP=77
HERE=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  # What the screen showed, for whoever reads the failure.
  if [[ -n ${SCREENSHOT_ON_FAILURE:-} && -n ${X_DISPLAY:-} ]]; then
    as_user gnome-screenshot -f "$RT/failure.png" 2>/dev/null && cp "$RT/failure.png" "$SCREENSHOT_ON_FAILURE" || true
  fi
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit $SKIP
}

[[ $(id -u) -eq 0 ]] || skip "running the session as a user of its own needs root"
for tool in gnome-shell Xwayland gnome-screenshot pipewire wireplumber pw-cli dbus-daemon busctl setpriv xdotool \
  xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs it)"
done
for program in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
  /usr/libexec/xdg-permission-store /usr/libexec/dconf-service; do
  [[ -x $program ]] || fail "$program is missing (scripts/setup.sh --tests installs it)"
done
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null ||
  fail "python3-gi is missing: the test's keys go through mutter's RemoteDesktop interface with it"

GNOME_SESSION_SCREENCAST=1
# shellcheck source=gnome_session.sh
. "$HERE/gnome_session.sh"
# shellcheck source=program.sh
. "$HERE/program.sh"
gnome_session_prepare

stop_session_on_exit gnome_session_stop

copy_for_user animation="$ANIMATION"

# --- The session -------------------------------------------------------------
status=0
gnome_session_start || status=$?
((status != 2)) || skip "$GNOME_SESSION_ERROR"
((status == 0)) || fail "$GNOME_SESSION_ERROR"
# Normal mode, as users have it: the shell evaluates nothing for others.
[[ $(as_user busctl --user call org.gnome.Shell /org/gnome/Shell org.gnome.Shell Eval s 1) == 'bs false ""' ]] ||
  fail "the shell runs in unsafe mode"
# For the failure screenshots.
gnome_session_screenshot_permission yes || fail "could not store the screenshot permission"

# The animation, as an X11 window where the frame will lie over it: its
# counter and moving square show through the hole.
as_user env QT_QPA_PLATFORM=xcb "$WORK/animation" +380+250 >"$RT/animation.log" 2>&1 &
session_wait 20 bash -c "as_user xdotool search --onlyvisible --name '^Animacion\$'" ||
  fail "the animation window did not appear"
ANIMATION_WINDOW=$(as_user xdotool search --onlyvisible --name '^Animacion$' | head -n 1)

# --- The program --------------------------------------------------------------
CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
SETTINGS="$HOME_DIR/.config/Tessaluna/Velamira.conf"
mkdir -p "$CAPTURES" "$(dirname "$SETTINGS")"
cat >"$SETTINGS" <<EOF
[General]
top=224
left=410
width=459
height=350
carpetaCapturas=$CAPTURES/
mostrarAyuda=0
avisoWayland=1
grabacionFormato=GIF
EOF
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"

# start_program: the program with the stored settings; sets FRAME and HOLE
# (X Y W H on the screen).
start_program() {
  as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
  session_wait 10 find_program "^$WORK/velamira\$" || fail "the program did not start"
  session_wait 30 bash -c "as_user xdotool search --onlyvisible --name '^Velamira \\('" ||
    fail "the frame did not appear on $X_DISPLAY"
  FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
  local x y w h
  read -r x y w h < <(window_geometry "$FRAME")
  local stored
  stored=$(sed -n 's/^width=//p' "$SETTINGS")
  [[ "$x $y $w $h" == "410 224 $stored 350" ]] ||
    fail "the frame is at $x,$y ${w}x$h instead of its stored 410,224 ${stored}x350"
  HOLE="$((x + 4)) $((y + 64)) $((w - 8)) $((h - 68))"
}
stop_program() {
  kill "$PROGRAM"
  session_wait 10 bash -c "! kill -0 $PROGRAM" || fail "the program did not end"
}

# The screen-share question of GNOME's portal. Its backend makes it an X11
# window, to stack it over the program's frame (the parent the program names);
# the frame keeps the focus, so the question gets it as a user's click gives
# it. Sets DIALOG.
dialog_shown() { as_user xdotool search --onlyvisible --name '^Screen Share$'; }
wait_for_dialog() {
  session_wait 30 dialog_shown || fail "GNOME's screen-share question did not appear"
  DIALOG=$(dialog_shown | head -n 1)
  as_user xdotool windowactivate --sync "$DIALOG" || fail "could not focus the screen-share question"
}
# Whether "Remember this selection" is on: its box is blue when ticked.
remember_ticked() {
  local x y w h
  read -r x y w h < <(window_geometry "$DIALOG")
  as_user gnome-screenshot -f "$RT/dialog.png" || fail "gnome-screenshot failed"
  /usr/bin/python3 - "$RT/dialog.png" $((x + 226)) $((y + 175)) <<'EOF2'
import sys
from PIL import Image
r, g, b = Image.open(sys.argv[1]).convert("RGB").getpixel((int(sys.argv[2]), int(sys.argv[3])))
sys.exit(0 if b > 180 and r < 140 else 1)
EOF2
}

# A started recording's clip: waits out about five seconds from the moment
# the start answered, stops, and checks every frame against the animation.
# RATE: the format's frames a second.
record_and_check() {
  local begun=$1 rate=$2 extension=$3
  sleep "$(awk -v b="$begun" -v n="$(date +%s.%N)" 'BEGIN { s = b + 5 - n; print (s > 0 ? s : 0) }')"
  local clip
  clip=$(as_user "$WORK/velamira" --record stop) || fail "velamira --record stop failed: $clip"
  local seconds
  seconds=$(awk -v b="$begun" -v n="$(date +%s.%N)" 'BEGIN { printf "%.3f", n - b }')
  [[ $clip == "$CAPTURES"/*.$extension && -s $clip ]] || fail "velamira --record stop printed '$clip'"
  local left
  left=$(cd "$CAPTURES" && ls -A)
  [[ $left == "$(basename "$clip")" ]] || fail "in the captures folder besides the clip: $left"
  local x y w h ax ay aw ah
  read -r x y w h <<<"$HOLE"
  read -r ax ay aw ah < <(window_geometry "$ANIMATION_WINDOW")
  ((ax <= x && ay <= y && ax + aw >= x + w && ay + ah >= y + h)) ||
    fail "the animation ($ax,$ay ${aw}x$ah) does not fill the hole ($x,$y ${w}x$h)"
  echo "$extension clip of $seconds s, hole ${w}x$h at $((x - ax)),$((y - ay)) of the animation:"
  "$CHECK_CLIP" "$clip" "$rate" "$seconds" "$w" "$h" $((x - ax)) $((y - ay)) | sed 's/^/  /' ||
    fail "the $extension clip is not the animation under the hole"
  # The clip is offered as a capture is; the box goes, as a user closes it.
  session_wait 10 bash -c "as_user xdotool search --onlyvisible --name '^Velamira\$'" ||
    fail "no post-recording dialog"
  as_user xdotool windowactivate --sync "$(as_user xdotool search --onlyvisible --name '^Velamira$' | head -n 1)" \
    key Escape || fail "could not close the post-recording dialog"
  session_wait 10 bash -c "! as_user xdotool search --onlyvisible --name '^Velamira\$'" ||
    fail "the post-recording dialog stays open"
  rm -f "$clip"
}

# start_in_background NAME: `velamira --record start`, which waits for the
# question's answer; its output in NAME.out and NAME.err, its PID in START.
start_in_background() {
  (trap - ERR; as_user "$WORK/velamira" --record start) >"$WORK/$1.out" 2>"$WORK/$1.err" &
  START=$!
}

start_program

# --- The question cancelled -----------------------------------------------------
start_in_background cancelled
wait_for_dialog
gnome_session_input key:Escape || fail "no input through mutter's RemoteDesktop interface"
status=0
wait "$START" || status=$?
((status == 1)) || fail "the cancelled recording started with $status: $(cat "$WORK/cancelled.out" "$WORK/cancelled.err")"
[[ ! -s $WORK/cancelled.out && $(wc -l <"$WORK/cancelled.err") -eq 1 ]] ||
  fail "when cancelled: printed '$(cat "$WORK/cancelled.out")', said '$(cat "$WORK/cancelled.err")'"
grep -q '^velamira: .*no se eligió qué pantalla compartir.*se canceló' "$WORK/cancelled.err" ||
  fail "when cancelled the reason is not the answer: $(cat "$WORK/cancelled.err")"
echo "cancelled: $(cat "$WORK/cancelled.err")"
if compgen -G "$CAPTURES/*" >/dev/null; then fail "a file was written when cancelled: $(ls "$CAPTURES")"; fi
! grep -q '^grabacionPermiso=.' "$SETTINGS" || fail "a permission was stored when cancelled"
# The program says it in a box too; it goes as a user closes it.
if session_wait 5 bash -c "as_user xdotool search --onlyvisible --name '^Error\$'"; then
  as_user xdotool windowactivate --sync "$(as_user xdotool search --onlyvisible --name '^Error$' | head -n 1)" key Escape
fi
kill -0 "$PROGRAM" 2>/dev/null || fail "the program ended: $(tail -n 5 "$RT/velamira.log")"

# --- The question answered: a GIF -------------------------------------------------
start_in_background first
wait_for_dialog
# The focus starts on "Remember this selection": on, as it comes, then the
# monitor, then Share.
keys=(key:Tab key:space key:alt+s)
remember_ticked || keys=(key:space "${keys[@]}")
gnome_session_input "${keys[@]}" || fail "no input through mutter's RemoteDesktop interface"
status=0
wait "$START" || status=$?
BEGUN=$(date +%s.%N)
((status == 0)) || fail "the first recording did not start ($status): $(cat "$WORK/first.out" "$WORK/first.err")"
[[ ! -s $WORK/first.out ]] || fail "the start printed '$(cat "$WORK/first.out")'"
# The pointer is recorded, as users expect: keep it out of the hole, in the
# screen's corner.
gnome_session_input move:4000,4000
record_and_check "$BEGUN" 15 gif
grep -q '^grabacionPermiso=.' "$SETTINGS" || fail "the desktop's permission was not stored"

# --- Again, without a question: an MP4 ---------------------------------------------
stop_program
# H.264 wants an even width: a frame 460 wide has a hole 452 wide. The
# compositor draws in software here and, on two busy cores, shows fewer than
# 30 new pictures a second: at 15 a second each frame of the clip is one the
# screen really showed.
sed -i 's/^grabacionFormato=GIF$/grabacionFormato=MP4/; s/^width=459$/width=460/' "$SETTINGS"
echo grabacionImagenesMp4=15 >>"$SETTINGS"
grep -q '^grabacionPermiso=.' "$SETTINGS" || fail "the stored permission did not outlast the program"
start_program
# A question would hold the start until the client gives up.
status=0
as_user timeout 60 "$WORK/velamira" --record start >"$WORK/second.out" 2>"$WORK/second.err" || status=$?
BEGUN=$(date +%s.%N)
((status == 0)) || fail "the second recording did not start without a question ($status): $(cat "$WORK/second.out" "$WORK/second.err")"
record_and_check "$BEGUN" 15 mp4
kill -0 "$PROGRAM" 2>/dev/null || fail "the program ended: $(tail -n 5 "$RT/velamira.log")"
echo "PASS: GNOME session records"
