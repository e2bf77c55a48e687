#!/usr/bin/env bash
# The program in a KDE Plasma session: headless KWin 5.27 on Wayland with
# Xwayland, the desktop portal (xdg-desktop-portal with its KDE backend) and
# KWin's global shortcuts, run as an unprivileged user of its own
# (tests/wayland/kde_session.sh), the output scaled by KDE_SCALE (1 when
# unset).
#
#   kde_capture_test.sh VELAMIRA PATTERN_WINDOW FAKE_INPUT
#
# A native Wayland window of known colours fills the screen; the frame lies
# over it. Checked: neither the first start nor a second one in the same
# session and home opens System Settings or any window but the frame, and the
# desktop keeps one entry for CTRL+F12 under the program's name;
# `velamira --capture` gives a PNG equal to spectacle's crop of the hole, in
# the output's own pixels (PSNR of at least 30 dB, and not black); the
# portal's own picture is gone from the pictures folder and the user's files
# there are untouched; CTRL+F12, pressed through KWin's fake-input protocol,
# makes exactly one capture while the native window has the focus and exactly
# one while the frame has it. CTRL+SHIFT+F12, bound in the same session,
# starts a recording from the native window and stops it again while the
# desktop still asks which screen to share, leaving no file. On a scaled
# output the captures hold the output's own pixels: twice the hole's size in
# X11's units at scale 2.
#
# The pointer is moved to the screen's bottom-right corner first: KWin paints
# it into every screenshot, and there it lies on neither the hole nor the
# samples that locate the pattern.
#
# Exits 77 (skipped) when not run as root, or when KWin cannot run on this
# machine at all; any failure after the session is up is a failure.

set -euo pipefail
# A command that fails outside the checks says where, for whoever reads a
# failure.
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

VELAMIRA=$1
PATTERN=$2
FAKE_INPUT=$3
SKIP=77
HERE=$(cd "$(dirname "$0")" && pwd)
# How long a check waits for something that must not happen (a System
# Settings window, a second capture) before it believes it will not.
SETTLE=${KDE_SETTLE_SECONDS:-5}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit $SKIP
}

[[ $(id -u) -eq 0 ]] || skip "running the session as a user of its own needs root"
[[ -x $FAKE_INPUT ]] ||
  fail "the fake-input helper was not built: plasma-wayland-protocols is missing (scripts/setup.sh --tests installs it, then configure again)"
for tool in /usr/bin/kwin_wayland Xwayland spectacle systemsettings kbuildsycoca5 qdbus dbus-daemon dbus-monitor \
  dbus-update-activation-environment busctl setpriv xwininfo xdotool /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs it)"
done
for program in /usr/libexec/xdg-desktop-portal /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; do
  [[ -x $program ]] || fail "$program is missing (scripts/setup.sh --tests installs it)"
done

# shellcheck source=kde_session.sh
. "$HERE/kde_session.sh"
# shellcheck source=program.sh
. "$HERE/program.sh"
kde_session_prepare

stop_session_on_exit kde_session_stop

copy_for_user pattern="$PATTERN" fake-input="$FAKE_INPUT"
kde_session_allow "$WORK/fake-input" org_kde_kwin_fake_input

# X11 rectangle "X Y W H" (what Xwayland's clients see) in the output's own
# pixels, each edge rounded as the program rounds it.
on_output() {
  awk -v s="$KDE_SCALE" -v x="$1" -v y="$2" -v w="$3" -v h="$4" 'function e(v) { return int(v * s + 0.5) }
    BEGIN { print e(x), e(y), e(x + w) - e(x), e(y + h) - e(y) }'
}

# --- The session -------------------------------------------------------------
started=$SECONDS
status=0
kde_session_start || status=$?
((status != 2)) || skip "$KDE_SESSION_ERROR"
((status == 0)) || fail "$KDE_SESSION_ERROR"
echo "session up in $((SECONDS - started)) s"

# What the program asks of the desktop's global shortcuts, for whoever reads a
# failure, and to know when a start's request has been answered.
as_user dbus-monitor "interface='org.freedesktop.portal.GlobalShortcuts'" \
  "type='signal',interface='org.freedesktop.portal.Request',member='Response'" >"$RT/dbus-monitor.log" 2>&1 &
session_wait 10 grep -q NameAcquired "$RT/dbus-monitor.log" || fail "dbus-monitor did not start"

# KWin paints the pointer into screenshots: out of the way, in the corner.
as_user "$WORK/fake-input" pointer $((1280 - 1)) $((800 - 1)) ||
  fail "KWin refused the fake-input protocol to our helper (its desktop file, the service cache)"

# Reference screenshots come from spectacle, through KWin's own screenshot
# interface.
reference() { as_user spectacle -b -n -f -o "$1" >>"$RT/spectacle.log" 2>&1 && [[ -s $1 ]] || fail "spectacle failed"; }

# The windows KWin manages, one a line: "caption | class | pid".
windows() {
  kwin_script windows <<'JS'
const clients = workspace.clientList();
for (let i = 0; i < clients.length; ++i)
  print(clients[i].caption + " | " + clients[i].resourceClass + " | " + clients[i].pid);
JS
}
# Gives the focus to the window whose caption matches the regular
# expression (handed to the script in a string, its backslashes doubled),
# and says whether it has it.
activate() {
  local wanted=${1//\\/\\\\}
  kwin_script activate <<JS | grep -q '^active$'
const wanted = new RegExp("$wanted");
const clients = workspace.clientList();
for (let i = 0; i < clients.length; ++i)
  if (wanted.test(clients[i].caption)) workspace.activeClient = clients[i];
if (workspace.activeClient && wanted.test(workspace.activeClient.caption)) print("active");
JS
}
# Closes the windows whose caption matches, as their close button would.
close_windows() {
  kwin_script close <<JS >/dev/null
const wanted = new RegExp("${1//\\/\\\\}");
const clients = workspace.clientList();
for (let i = 0; i < clients.length; ++i)
  if (wanted.test(clients[i].caption)) clients[i].closeWindow();
JS
}
has_window() { windows | grep -q -E "$1"; }
# Only from a list KWin gave: the pattern window is always on it.
no_window() {
  local list
  list=$(windows) && grep -q '^Patron |' <<<"$list" && ! grep -q -E "$1" <<<"$list"
}

# For SETTLE seconds, no window but the pattern and the frame, and no System
# Settings process in the session.
only_expected_windows() {
  local deadline=$((SECONDS + SETTLE)) list unexpected
  while ((SECONDS < deadline)); do
    [[ -z $(session_processes systemsettings) ]] || fail "$1: System Settings was started: $(windows | tr '\n' ';')"
    list=$(windows) || fail "$1: KWin did not list its windows"
    unexpected=$(grep -v -E '^(Patron \| pattern|Velamira \(.* \| velamira) \|' <<<"$list" || true)
    [[ -z $unexpected ]] || fail "$1: unexpected windows: $(tr '\n' ';' <<<"$unexpected")"
    sleep 0.5
  done
}

# --- The pattern window ----------------------------------------------------------
# A native window of known colours; its colours follow the output's pixels
# and repeat every 256 of them (and over the diagonal of 128), so one pixel of
# it tells where it starts, up to shifts that show the same colours.
as_user env QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$WORK/pattern" >"$RT/pattern.log" 2>&1 &
cat >"$WORK/pattern.py" <<'PY'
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
PY
# Sampled near the corners (in logical units, times the scale), away from
# the frame and the pointer.
SAMPLES="20,700 1200,700 1200,100 20,100"
wait_for_pattern() {
  reference "$RT/pattern.png"
  /usr/bin/python3 - "$WORK" "$RT/pattern.png" "$KDE_SCALE" $SAMPLES <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pattern import *
shot = Image.open(sys.argv[2]).convert("RGB")
scale = int(sys.argv[3])
points = [tuple(int(v) * scale for v in p.split(",")) for p in sys.argv[4:]]
o = offset(shot, *points[0])
assert o and all(shows(shot, *o, x, y) for x, y in points[1:])
PY
}
session_wait 30 wait_for_pattern || fail "the pattern window did not appear"

# --- First start -----------------------------------------------------------------
# The settings are read only when the stored folder exists.
PICTURES="$HOME_DIR/Pictures"
CAPTURES="$PICTURES/Capturas Velamira"
mkdir -p "$CAPTURES"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" PNG
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
COMPONENT="Velamira_$WL_UID"

# start_program NTH: starts the program and waits for its frame and for the
# desktop's answer to its NTH request for a shortcut session.
start_program() {
  # Ended on purpose later: its status is no failure.
  { as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 || true; } &
  session_wait 10 find_program "^$WORK/velamira(-app)?$" || fail "start $1: the program did not start"
  session_wait 30 has_window '^Velamira \(.* \| velamira \|' || fail "start $1: the frame did not appear"
  session_wait 20 bash -c "(( \$(grep -c 'member=CreateSession' '$RT/dbus-monitor.log') >= $1 ))" ||
    fail "start $1: the program did not ask for a shortcut session"
}
# Where the desktop keeps the shortcut: one entry for the program, with
# CTRL+F12, in KWin's global shortcuts and in their file.
shortcut_bound() {
  as_user qdbus org.kde.kglobalaccel "/component/$COMPONENT" org.kde.kglobalaccel.Component.shortcutNames |
    grep -q -x capturar || return 1
  local file=$HOME_DIR/.config/kglobalshortcutsrc
  [[ $(grep -c '^\[Velamira' "$file") -eq 1 ]] || return 1
  sed -n "/^\[$COMPONENT\]/,/^\[/p" "$file" | grep -q '^capturar=Ctrl+F12,'
}

start_program 1
session_wait 20 shortcut_bound ||
  fail "start 1: KWin's global shortcuts do not list the program's Ctrl+F12: $(grep -A3 '^\[Velamira' "$HOME_DIR/.config/kglobalshortcutsrc" || true)"
only_expected_windows "start 1"

# --- Second start, same session and home -------------------------------------------
kill "$PROGRAM"
session_wait 10 bash -c "! kill -0 $PROGRAM" || fail "the program did not end on SIGTERM"
session_wait 10 no_window '\| velamira \|' || fail "the program's windows stay after it ended"
start_program 2
only_expected_windows "start 2"
shortcut_bound || fail "start 2: the desktop's entry for Ctrl+F12 changed: $(grep -A3 '^\[Velamira' "$HOME_DIR/.config/kglobalshortcutsrc" || true)"
echo "the shortcut exchange of both starts: $(grep -o 'member=[A-Za-z]*' "$RT/dbus-monitor.log" | grep -v -e NameAcquired -e NameLost | sort | uniq -c | tr -s ' \n' ' ')"

# --- The capture command ------------------------------------------------------------
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
[[ -n $FRAME ]] || fail "the frame is not an X11 window on $X_DISPLAY"
read -r WX WY WW WH < <(window_geometry "$FRAME")
[[ "$WX $WY $WW $WH" == "300 200 459 350" ]] ||
  fail "the frame is at $WX,$WY ${WW}x$WH instead of its stored 300,200 459x350"
# The hole in X11's units, and in the output's pixels, where the screenshots are.
HOLE=$(on_output $((WX + 4)) $((WY + 64)) $((WW - 8)) $((WH - 68)))
read -r _ _ HOLE_W HOLE_H <<<"$HOLE"
TITLE=$(as_user xdotool getwindowname "$FRAME")
[[ $TITLE == "Velamira (${HOLE_W}px x ${HOLE_H}px captura con marco transparente)" ]] ||
  fail "the title says '$TITLE' for a hole of ${HOLE_W}x$HOLE_H"

# The user's own files in the folder where the portal puts its pictures: one
# named as the portal names its own, one unrelated.
cp "$RT/pattern.png" "$PICTURES/Screenshot_20240101_120000.png"
echo "lista de la compra" >"$PICTURES/notas.txt"
chown "$WL_UID:$WL_GID" "$PICTURES"/*
(cd "$PICTURES" && sha256sum Screenshot_20240101_120000.png notas.txt) >"$WORK/users-files"

# The hole shows the pattern window below, pixel for pixel. Waited for: the
# frame paints itself after it appears.
check_hole() {
  reference "$RT/before.png"
  /usr/bin/python3 - "$WORK" "$RT/before.png" "$KDE_SCALE" $HOLE <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pattern import *
shot = Image.open(sys.argv[2]).convert("RGB")
scale = int(sys.argv[3])
x0, y0, w, h = map(int, sys.argv[4:8])
dx, dy = offset(shot, 20 * scale, 700 * scale)
bad = sum(not shows(shot, dx, dy, x, y) for y in range(y0, y0 + h, 3) for x in range(x0, x0 + w, 3))
assert bad == 0, f"{bad} sampled pixels of the hole are not the window below"
PY
}
session_wait 15 check_hole || { check_hole || true; fail "the hole is not see-through where the frame says"; }

FILE=$(as_user "$WORK/velamira" --capture) || fail "velamira --capture failed: $FILE"
[[ $FILE == "$CAPTURES"/*.png && -s $FILE ]] || fail "velamira --capture printed '$FILE'"
[[ $(head -c 8 "$FILE" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$FILE is not a PNG file"
capture_matches "$FILE" "$RT/before.png" $HOLE spectacle || fail "the capture is not the screen under the hole"
# The portal's picture was removed after reading, and nothing else.
left=$(cd "$PICTURES" && ls -A | grep -v -x -e 'Capturas Velamira' -e Screenshot_20240101_120000.png -e notas.txt || true)
[[ -z $left ]] || fail "left in the pictures folder: $left"
(cd "$PICTURES" && sha256sum --quiet -c "$WORK/users-files") || fail "the user's own files in the pictures folder changed"

# After a capture the program shows what it wrote in a window of its own.
close_post_capture() {
  session_wait 10 has_window '^Velamira \| velamira \|' || fail "$1: no post-capture window"
  close_windows '^Velamira$'
  session_wait 10 no_window '^Velamira \| velamira \|' || fail "$1: the post-capture window stays open"
}
close_post_capture "velamira --capture"
rm -f "$CAPTURES"/*

# --- CTRL+F12, bound by the desktop -----------------------------------------------------
captures() { find "$CAPTURES" -maxdepth 1 -type f -name '*.png' | wc -l; }
# press_ctrl_f12 WHAT CAPTION: with the window of that caption focused,
# CTRL+F12 (Linux key codes 29, 88) makes exactly one new capture.
press_ctrl_f12() {
  local before
  before=$(captures)
  session_wait 10 activate "$2" || fail "$1: KWin did not give it the focus"
  as_user "$WORK/fake-input" keys 29 88 || fail "$1: the fake-input helper failed"
  session_wait 20 bash -c "(( \$(find '$CAPTURES' -maxdepth 1 -type f -name '*.png' | wc -l) > $before ))" ||
    fail "$1: CTRL+F12 made no capture"
  sleep "$SETTLE"
  (($(captures) == before + 1)) || fail "$1: CTRL+F12 made $(($(captures) - before)) captures"
  close_post_capture "$1"
}
press_ctrl_f12 "the native window focused" '^Patron$'
press_ctrl_f12 "the frame focused" '^Velamira \('
for file in "$CAPTURES"/*.png; do
  capture_matches "$file" "$RT/before.png" $HOLE spectacle >/dev/null || fail "a CTRL+F12 capture is not the screen under the hole"
done

# --- CTRL+SHIFT+F12, bound in the same session, starts and stops a recording -------
sed -n "/^\[$COMPONENT\]/,/^\[/p" "$HOME_DIR/.config/kglobalshortcutsrc" | grep -q '^grabar=Ctrl+Shift+F12,' ||
  fail "KWin's global shortcuts do not list the program's Ctrl+Shift+F12: $(grep -A4 '^\[Velamira' "$HOME_DIR/.config/kglobalshortcutsrc" || true)"
title_has() { as_user xdotool getwindowname "$FRAME" | grep -q "$1"; }
session_wait 10 activate '^Patron$' || fail "KWin did not give the native window the focus"
# Left Ctrl, left Shift, F12 (Linux key codes 29, 42, 88), in a Wayland window.
as_user "$WORK/fake-input" keys 29 42 88 || fail "the fake-input helper failed"
# The desktop now asks which screen to share, and the frame waits for the answer.
session_wait 10 has_window '^Screen Sharing' ||
  fail "the desktop did not ask which screen to share: $(windows | tr '\n' ';') $(tail -n 3 "$RT/xdg-desktop-portal-kde.log")"
session_wait 10 title_has 'grabación' || fail "CTRL+SHIFT+F12 did not start a recording: '$(as_user xdotool getwindowname "$FRAME")'"
as_user "$WORK/fake-input" keys 29 42 88 || fail "the fake-input helper failed"
session_wait 10 title_has 'captura con marco transparente' ||
  fail "CTRL+SHIFT+F12 again did not stop it: '$(as_user xdotool getwindowname "$FRAME")'"
session_wait 10 no_window '^Screen Sharing' || fail "the desktop's question stays open after the recording was stopped"
[[ -z $(find "$CAPTURES" -maxdepth 1 -type f \( -name '*.gif' -o -name '*.mp4' \)) ]] ||
  fail "a recording stopped before it began left a file"

kill -0 "$PROGRAM" 2>/dev/null || fail "the program ended: $(tail -n 5 "$RT/velamira.log")"
echo "PASS: KDE Plasma session captures (scale $KDE_SCALE) in $((SECONDS - started)) s"
