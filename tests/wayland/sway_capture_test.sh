#!/usr/bin/env bash
# The program in a Wayland session: headless sway with Xwayland, PipeWire and
# the desktop portal (xdg-desktop-portal with its wlroots backend), run as an
# unprivileged user of its own because sway refuses to run as root.
#
#   sway_capture_test.sh VELAMIRA PATTERN_WINDOW
#
# A native Wayland window of known colours fills the screen; the frame floats
# over it. Checked: the frame floats at its own size; its hole is see-through
# in a grim screenshot; `velamira --capture` gives a file equal to grim's crop
# of the hole (PSNR of at least 30 dB, and not black); the portal's own file
# is gone afterwards; CTRL+F12 in full-screen mode copies the screen without
# the frame, which stays where it was; without a portal on the bus the
# capture is refused with a message and no file.
#
# SCREENSHOT_ON_FAILURE=FILE keeps a grim screenshot of a failure there.
# Exits 77 (skipped) when not run as root, or when this machine cannot start
# a headless sway at all; any failure after the session is up is a failure.

set -euo pipefail

VELAMIRA=$1
PATTERN=$2
SKIP=77
USER_NAME=velamira-wl

fail() {
  echo "FAIL: $*" >&2
  # What the screen showed, for whoever reads the failure.
  if [[ -n ${SCREENSHOT_ON_FAILURE:-} && -n ${ENV_FILE:-} ]]; then
    as_user grim "$RT/failure.png" 2>/dev/null && cp "$RT/failure.png" "$SCREENSHOT_ON_FAILURE" || true
  fi
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit $SKIP
}

[[ $(id -u) -eq 0 ]] || skip "running the session as a user of its own needs root"
for tool in sway Xwayland pipewire grim dbus-daemon setpriv xdotool xwininfo swaymsg /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
for program in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
  [[ -x $program ]] || fail "$program is missing (scripts/setup.sh installs it)"
done

if ! id -u "$USER_NAME" >/dev/null 2>&1; then
  useradd --system --user-group --create-home --home-dir "/var/lib/$USER_NAME" --shell /usr/sbin/nologin "$USER_NAME"
fi
WL_UID=$(id -u "$USER_NAME")
WL_GID=$(id -g "$USER_NAME")

# Everything of the session lives in one folder the user owns; the runtime
# folder's path is short, for the sockets in it.
WORK=$(mktemp -d /tmp/vwl.XXXXXX)
RT=$WORK/rt
HOME_DIR=$WORK/home
TAG="VELAMIRA_WAYLAND_TEST=$$"
mkdir -p "$RT" "$HOME_DIR/.config/sway" "$HOME_DIR/.config/Tessaluna" "$HOME_DIR/Pictures"
cp "$VELAMIRA" "$WORK/velamira"
cp "$PATTERN" "$WORK/pattern"
chmod 755 "$WORK" "$WORK/velamira" "$WORK/pattern"
cat >"$HOME_DIR/.config/sway/config" <<'EOF'
output HEADLESS-1 mode 1280x800 position 0 0 scale 1
xwayland enable
default_border none
default_floating_border none
focus_follows_mouse no
EOF
# A private bus without any services to start: a session with no portal.
cat >"$WORK/empty-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$RT/empty-bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
chown -R "$WL_UID:$WL_GID" "$WORK"
chmod 700 "$RT"

# Runs a command as the session's user, in the session's environment.
ENV_FILE=$WORK/env
: >"$ENV_FILE"
as_user() {
  setpriv --reuid="$WL_UID" --regid="$WL_GID" --init-groups env -i PATH=/usr/bin:/bin \
    bash -c 'set -a; . "$1"; set +a; shift; exec "$@"' as_user "$ENV_FILE" "$@"
}
export -f as_user
export WL_UID WL_GID ENV_FILE

# Stops everything the session started, including what D-Bus and sway
# started on their own (found by the tag in their environment).
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local pid
  for pid in $(grep -l -s -a "$TAG" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill "$pid" 2>/dev/null || true
  done
  sleep 0.5
  for pid in $(grep -l -s -a "$TAG" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  if ((status != 0 && status != SKIP)); then
    for log in "$RT"/*.log; do
      [[ -f $log ]] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; } >&2
    done
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

cat >"$ENV_FILE" <<EOF
HOME=$HOME_DIR
XDG_RUNTIME_DIR=$RT
XDG_CONFIG_HOME=$HOME_DIR/.config
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=sway
DBUS_SESSION_BUS_ADDRESS=unix:path=$RT/bus
WLR_BACKENDS=headless
WLR_RENDERER=pixman
WLR_HEADLESS_OUTPUTS=1
WLR_LIBINPUT_NO_DEVICES=1
$TAG
EOF

# --- The session -------------------------------------------------------------
# sway opens the X display for Xwayland at start, on the first free number:
# the new socket owned by the session's user is ours.
X_SOCKETS_BEFORE=$(ls /tmp/.X11-unix 2>/dev/null || true)
as_user dbus-daemon --session --address="unix:path=$RT/bus" --fork --nopidfile >/dev/null
as_user sway >"$RT/sway.log" 2>&1 &
if ! wait_for 20 "sway" bash -c "ls '$RT'/wayland-[0-9] && ls '$RT'/sway-ipc.*.sock"; then
  skip "headless sway did not start here: $(tail -n 3 "$RT/sway.log" | tr '\n' ' ')"
fi
WAYLAND=$(basename "$(ls "$RT"/wayland-[0-9] | head -n 1)")
SWAYSOCK=$(ls "$RT"/sway-ipc.*.sock | head -n 1)
echo "WAYLAND_DISPLAY=$WAYLAND" >>"$ENV_FILE"
echo "SWAYSOCK=$SWAYSOCK" >>"$ENV_FILE"
new_x_socket() {
  local name
  for name in $(ls /tmp/.X11-unix 2>/dev/null); do
    grep -qx "$name" <<<"$X_SOCKETS_BEFORE" && continue
    [[ $(stat -c %u "/tmp/.X11-unix/$name") == "$WL_UID" ]] && echo ":${name#X}" && return 0
  done
  return 1
}
wait_for 20 "Xwayland's display" new_x_socket || fail "sway opened no X display for Xwayland"
X_DISPLAY=$(new_x_socket)
echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
as_user pipewire >"$RT/pipewire.log" 2>&1 &
wait_for 20 "PipeWire" test -S "$RT/pipewire-0" || fail "PipeWire did not start"
as_user /usr/libexec/xdg-desktop-portal-wlr >"$RT/xdpw.log" 2>&1 &
wait_for 20 "the wlroots portal" as_user busctl --user status org.freedesktop.impl.portal.desktop.wlr ||
  fail "xdg-desktop-portal-wlr did not start"
as_user /usr/libexec/xdg-desktop-portal >"$RT/xdp.log" 2>&1 &
wait_for 20 "the portal" as_user busctl --user status org.freedesktop.portal.Desktop || fail "the portal did not start"

# A native window of known colours over the whole output.
as_user env QT_QPA_PLATFORM=wayland "$WORK/pattern" >"$RT/pattern.log" 2>&1 &
wait_for 20 "the pattern window" bash -c "as_user swaymsg -t get_tree | grep -q '\"name\": \"Patron\"'" ||
  fail "the pattern window did not appear"

# --- The program --------------------------------------------------------------
# The settings are read only when the stored folder exists.
CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES"
cat >"$HOME_DIR/.config/Tessaluna/Velamira.conf" <<EOF
[General]
top=200
left=300
width=459
height=350
carpetaCapturas=$CAPTURES/
UltimoFormato=BMP
mostrarAyuda=0
avisoWayland=1
EOF
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
start_program() {
  as_user env "$@" "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
  wait_for 10 "the program" pgrep -u "$WL_UID" -f "^$WORK/velamira" || fail "the program did not start"
  PROGRAM=$(pgrep -u "$WL_UID" -n -f "^$WORK/velamira")
}
start_program
# Xwayland starts with the first X client.
wait_for 30 "the frame" bash -c "as_user swaymsg -t get_tree | grep -q 'captura con marco'" ||
  fail "the frame did not appear"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
[[ -n $FRAME ]] || fail "the frame is not an X11 window on $X_DISPLAY"

# sway keeps a floating window at its size: the frame's tree node.
as_user swaymsg -t get_tree >"$WORK/tree.json"
/usr/bin/python3 - "$WORK/tree.json" <<'EOF' || fail "the frame does not float at its own size"
import json, sys
tree = json.load(open(sys.argv[1]))
def nodes(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from nodes(c)
frames = [n for n in nodes(tree) if "captura con marco" in (n.get("name") or "")]
assert frames, "no frame in the tree"
frame = frames[0]
assert frame["type"] == "floating_con", frame["type"]
assert (frame["rect"]["width"], frame["rect"]["height"]) == (459, 350), frame["rect"]
EOF

read -r WX WY WW WH < <(as_user xwininfo -id "$FRAME" | awk -F: '
  /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
  /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 } END { print x, y, w, h }')
HOLE="$((WX + 4)) $((WY + 64)) $((WW - 8)) $((WH - 68))"

as_user grim "$RT/before.png"
# The hole shows the pattern window below, pixel for pixel.
/usr/bin/python3 - "$RT/before.png" $HOLE <<'EOF' || fail "the hole is not see-through"
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
x0, y0, w, h = map(int, sys.argv[2:6])
bad = 0
for y in range(y0, y0 + h, 3):
    for x in range(x0, x0 + w, 3):
        want = ((x * 7 + y * 3) & 255, (x * 13 + 91 - y * 5) & 255, (x ^ (y * 11)) & 255)
        bad += shot.getpixel((x, y)) != want
assert bad == 0, f"{bad} sampled pixels of the hole are not the window below"
EOF

# The capture command, as a desktop shortcut runs it: it prints the file.
FILE=$(as_user "$WORK/velamira" --capture) || fail "velamira --capture failed: $FILE"
[[ $FILE == "$CAPTURES"/*.bmp && -s $FILE ]] || fail "velamira --capture printed '$FILE'"
/usr/bin/python3 - "$FILE" "$RT/before.png" $HOLE <<'EOF' || fail "the capture is not the screen under the hole"
import math, sys
from PIL import Image, ImageStat
capture = Image.open(sys.argv[1]).convert("RGB")
x0, y0, w, h = map(int, sys.argv[3:7])
reference = Image.open(sys.argv[2]).convert("RGB").crop((x0, y0, x0 + w, y0 + h))
assert capture.size == reference.size, (capture.size, reference.size)
assert max(ImageStat.Stat(capture).extrema[0][1], 0) > 0, "black"
a, b = capture.tobytes(), reference.tobytes()
mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
psnr = float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
print(f"PSNR against grim's crop of the hole: {psnr:.1f} dB")
assert psnr >= 30, psnr
EOF
# The portal's file (the wlroots backend writes one fixed file in the
# system's temporary folder) was removed after reading.
[[ ! -e /tmp/out.png ]] || fail "the portal's picture was left behind"

# --- Full screen: the frame is hidden for the copy and comes back in place ----
wait_for 10 "the post-capture dialog" bash -c "as_user xdotool search --onlyvisible --name '^Velamira$'" ||
  fail "no post-capture dialog"
as_user xdotool key Escape || fail "could not close the post-capture dialog"
wait_for 10 "the dialog to close" bash -c "! as_user xdotool search --onlyvisible --name '^Velamira$'"
rm -f "$CAPTURES"/*
# Away from the middle, where sway would put a window that comes back anew.
as_user swaymsg '[title="^Velamira \("] move absolute position 100 120' >/dev/null || fail "swaymsg could not move the frame"
wait_for 10 "the frame to move" bash -c "as_user xwininfo -id $FRAME | grep -q 'Absolute upper-left X:  100'" ||
  fail "the frame did not move"
read -r WX WY WW WH < <(as_user xwininfo -id "$FRAME" | awk -F: '
  /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
  /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 } END { print x, y, w, h }')
as_user xdotool mousemove --sync $((WX + 4 + 72 + 16)) $((WY + 27 + 18)) click 1 ||
  fail "could not click the full-screen button"
wait_for 10 "full-screen mode" bash -c "as_user xdotool search --onlyvisible --name 'captura pantalla completa'" ||
  fail "the full-screen button did nothing"
as_user xdotool windowactivate --sync "$FRAME" key ctrl+F12 || fail "xdotool could not press CTRL+F12"
wait_for 20 "the full-screen capture" bash -c "ls '$CAPTURES'/*.bmp" || fail "no full-screen capture was written"
sleep 0.5
/usr/bin/python3 - "$(ls "$CAPTURES"/*.bmp | head -n 1)" <<'EOF' || fail "the full-screen capture is not the screen"
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
assert shot.size == (1280, 800), shot.size
bad = 0
for y in range(0, 800, 5):
    for x in range(0, 1280, 5):
        want = ((x * 7 + y * 3) & 255, (x * 13 + 91 - y * 5) & 255, (x ^ (y * 11)) & 255)
        bad += shot.getpixel((x, y)) != want
assert bad == 0, f"{bad} sampled pixels are not the window below the hidden frame"
EOF
read -r AX AY AW AH < <(as_user xwininfo -id "$FRAME" | awk -F: '
  /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
  /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 } END { print x, y, w, h }')
[[ "$AX $AY $AW $AH" == "$WX $WY $WW $WH" ]] ||
  fail "the frame came back at $AX,$AY ${AW}x$AH instead of $WX,$WY ${WW}x$WH"

# --- Without a portal -----------------------------------------------------------
kill "$PROGRAM" 2>/dev/null || true
wait_for 10 "the program to end" bash -c "! kill -0 $PROGRAM"
as_user dbus-daemon --config-file="$WORK/empty-bus.conf" --fork --nopidfile >/dev/null
rm -f "$CAPTURES"/*
start_program DBUS_SESSION_BUS_ADDRESS="unix:path=$RT/empty-bus"
wait_for 30 "the frame" bash -c "as_user xdotool search --onlyvisible --name '^Velamira \\('" ||
  fail "the frame did not come back"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
as_user xdotool windowactivate --sync "$FRAME" key ctrl+F12 || fail "xdotool could not press CTRL+F12"
wait_for 20 "the error box" bash -c "as_user xdotool search --onlyvisible --name '^Error$'" ||
  fail "no error box without a portal"
sleep 0.5
if compgen -G "$CAPTURES/*" >/dev/null; then fail "a file was written without a portal: $(ls "$CAPTURES")"; fi
echo "PASS: sway session captures"
