#!/usr/bin/env bash
# The program in a GNOME session: headless GNOME Shell 43 with Xwayland and
# the desktop portal (xdg-desktop-portal with its GNOME backend), in normal
# mode, run as an unprivileged user of its own (tests/wayland/gnome_session.sh).
#
#   gnome_capture_test.sh VELAMIRA PATTERN_WINDOW
#
# A native Wayland window of known colours fills the screen below the top
# bar; the frame lies over it. The user answered "Allow" to the screenshot
# question once. Checked: the hole is exactly where the frame says and is
# see-through in a gnome-screenshot reference; `velamira --capture` gives a
# file equal to the reference's crop of the hole (PSNR of at least 30 dB, and
# not black); the portal's own picture is gone from the pictures folder, and
# the user's files there (one of them named as the portal names its own) are
# untouched. Then with the answer "Deny" stored: the capture is refused with
# one Spanish line, exit status 1, and no file.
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
PATTERN=$2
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
for tool in gnome-shell Xwayland gnome-screenshot dbus-daemon busctl setpriv xdotool xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs it)"
done
for program in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
  /usr/libexec/xdg-permission-store /usr/libexec/dconf-service; do
  [[ -x $program ]] || fail "$program is missing (scripts/setup.sh --tests installs it)"
done

# shellcheck source=gnome_session.sh
. "$HERE/gnome_session.sh"
# shellcheck source=program.sh
. "$HERE/program.sh"
gnome_session_prepare

stop_session_on_exit gnome_session_stop

copy_for_user pattern="$PATTERN"

# --- The session -------------------------------------------------------------
status=0
gnome_session_start || status=$?
((status != 2)) || skip "$GNOME_SESSION_ERROR"
((status == 0)) || fail "$GNOME_SESSION_ERROR"
# Normal mode, as users have it: the shell evaluates nothing for others.
[[ $(as_user busctl --user call org.gnome.Shell /org/gnome/Shell org.gnome.Shell Eval s 1) == 'bs false ""' ]] ||
  fail "the shell runs in unsafe mode"
gnome_session_screenshot_permission yes || fail "could not store the screenshot permission"

# Reference screenshots come from gnome-screenshot, one of the programs the
# shell lets take them.
reference() { as_user gnome-screenshot -f "$1" || fail "gnome-screenshot failed"; }

# A native window of known colours; the shell maximizes it below the top bar.
# Its colours repeat every 256 pixels (and over the diagonal of 128), so one
# pixel of it tells where it starts, up to shifts that show the same colours.
as_user env QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$WORK/pattern" >"$RT/pattern.log" 2>&1 &
cat >"$WORK/pattern.py" <<'EOF'
import sys
from PIL import Image

def colour(x, y):
    return ((x * 7 + y * 3) & 255, (x * 13 + 91 - y * 5) & 255, (x ^ (y * 11)) & 255)

def offset(shot, x, y):
    """Where the window's (0, 0) may be, from its pixel at (x, y)."""
    found = [(x - u, y - v) for v in range(256) for u in range(256) if colour(u, v) == shot.getpixel((x, y))]
    return found[0] if found else None

def shows(shot, dx, dy, x, y):
    return shot.getpixel((x, y)) == colour((x - dx) % 256, (y - dy) % 256)
EOF
# Sampled below the top bar, away from where the frame will be.
wait_for_pattern() {
  reference "$RT/pattern.png"
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from pattern import *
from PIL import Image
shot = Image.open(sys.argv[2]).convert("RGB")
o = offset(shot, 20, 700)
assert o and all(shows(shot, *o, x, y) for x, y in ((20, 690), (1200, 700), (1200, 100), (20, 100)))' "$WORK" "$RT/pattern.png"
}
session_wait 20 wait_for_pattern || fail "the pattern window did not appear"

# --- The program --------------------------------------------------------------
# The settings are read only when the stored folder exists.
PICTURES="$HOME_DIR/Pictures"
CAPTURES="$PICTURES/Capturas Velamira"
mkdir -p "$CAPTURES" "$HOME_DIR/.config/Tessaluna"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" BMP
# The user's own files in the folder where the portal puts its pictures: one
# named as the portal names its first one (so the portal takes the next
# name), one unrelated.
cp "$RT/pattern.png" "$PICTURES/Screenshot.png"
echo "lista de la compra" >"$PICTURES/notas.txt"
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
(cd "$PICTURES" && sha256sum Screenshot.png notas.txt) >"$WORK/users-files"

as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
session_wait 10 find_program "^$WORK/velamira\$" || fail "the program did not start"
session_wait 30 bash -c "as_user xdotool search --onlyvisible --name '^Velamira \\('" ||
  fail "the frame did not appear on $X_DISPLAY"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
TITLE=$(as_user xdotool getwindowname "$FRAME")
read -r WX WY WW WH < <(window_geometry "$FRAME")
[[ "$WX $WY $WW $WH" == "300 200 459 350" ]] ||
  fail "the frame is at $WX,$WY ${WW}x$WH instead of its stored 300,200 459x350"
HOLE="$((WX + 4)) $((WY + 64)) $((WW - 8)) $((WH - 68))"
[[ $TITLE == *"($((WW - 8))px x $((WH - 68))px "* ]] || fail "the frame's title '$TITLE' names another hole size"

# The hole shows the pattern window below, pixel for pixel, up to its edges,
# and the frame's border right outside them. Waited for: the frame paints
# itself after it appears.
check_hole() {
  reference "$RT/before.png"
  /usr/bin/python3 - "$WORK" "$RT/before.png" $HOLE <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from pattern import *
shot = Image.open(sys.argv[2]).convert("RGB")
x0, y0, w, h = map(int, sys.argv[3:7])
dx, dy = offset(shot, 20, 700)
bad = sum(not shows(shot, dx, dy, x, y) for y in range(y0, y0 + h, 3) for x in range(x0, x0 + w, 3))
edges = [(x, y) for x in range(x0, x0 + w) for y in (y0, y0 + h - 1)] + \
        [(x, y) for y in range(y0, y0 + h) for x in (x0, x0 + w - 1)]
bad += sum(not shows(shot, dx, dy, x, y) for x, y in edges)
assert bad == 0, f"{bad} pixels of the hole are not the window below"
border = [(x, y) for x in range(x0, x0 + w) for y in (y0 - 1, y0 + h)] + \
         [(x, y) for y in range(y0, y0 + h) for x in (x0 - 1, x0 + w)]
through = sum(shows(shot, dx, dy, x, y) for x, y in border)
assert through == 0, f"{through} pixels of the frame's border around the hole show the window below"
EOF
}
session_wait 10 check_hole || { check_hole || true; fail "the hole is not see-through where the frame says"; }

# The capture command, as a desktop shortcut runs it: it prints the file.
FILE=$(as_user "$WORK/velamira" --capture) || fail "velamira --capture failed: $FILE"
[[ $FILE == "$CAPTURES"/*.bmp && -s $FILE ]] || fail "velamira --capture printed '$FILE'"
capture_matches "$FILE" "$RT/before.png" $HOLE gnome-screenshot || fail "the capture is not the screen under the hole"
# The portal's picture was removed after reading, and nothing else.
left=$(cd "$PICTURES" && ls -A | grep -v -x -e 'Capturas Velamira' -e Screenshot.png -e notas.txt || true)
[[ -z $left ]] || fail "left in the pictures folder: $left"
(cd "$PICTURES" && sha256sum --quiet -c "$WORK/users-files") || fail "the user's own files in the pictures folder changed"

# --- The user answered "Deny" ---------------------------------------------------
wait_for_dialog() { as_user xdotool search --onlyvisible --name "$1"; }
session_wait 10 wait_for_dialog '^Velamira$' || fail "no post-capture dialog"
as_user xdotool windowactivate --sync "$(wait_for_dialog '^Velamira$' | head -n 1)" key Escape ||
  fail "could not close the post-capture dialog"
session_wait 10 bash -c "! as_user xdotool search --onlyvisible --name '^Velamira$'" ||
  fail "the post-capture dialog stays open"
rm -f "$CAPTURES"/*
gnome_session_screenshot_permission no || fail "could not store the screenshot permission"
status=0
as_user "$WORK/velamira" --capture >"$WORK/denied.out" 2>"$WORK/denied.err" || status=$?
((status == 1)) || fail "velamira --capture exited $status after Deny: $(cat "$WORK/denied.out" "$WORK/denied.err")"
[[ ! -s $WORK/denied.out && $(wc -l <"$WORK/denied.err") -eq 1 ]] ||
  fail "after Deny: printed '$(cat "$WORK/denied.out")', said '$(cat "$WORK/denied.err")'"
grep -q 'no da permiso.*«Denegar»' "$WORK/denied.err" || fail "after Deny the reason is not the answer: $(cat "$WORK/denied.err")"
echo "after Deny: $(cat "$WORK/denied.err")"
session_wait 10 wait_for_dialog '^Error$' || fail "no error box after Deny"
if compgen -G "$CAPTURES/*" >/dev/null; then fail "a file was written after Deny: $(ls "$CAPTURES")"; fi
left=$(cd "$PICTURES" && ls -A | grep -v -x -e 'Capturas Velamira' -e Screenshot.png -e notas.txt || true)
[[ -z $left ]] || fail "left in the pictures folder after Deny: $left"
kill -0 "$PROGRAM" 2>/dev/null || fail "the program ended: $(tail -n 5 "$RT/velamira.log")"
echo "PASS: GNOME session captures"
