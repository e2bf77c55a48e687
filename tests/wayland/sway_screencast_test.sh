#!/usr/bin/env bash
# Recording in a Wayland session through the desktop's ScreenCast portal and
# PipeWire: headless sway with Xwayland, the wlroots portal sharing
# HEADLESS-1 without asking, and WirePlumber (see sway_session.sh).
#
#   sway_screencast_test.sh VELAMIRA PATTERN_WINDOW SCREENCAST_PROBE
#
# A native window of known colours fills the output; the probe (an X11
# client, as the program is) records a rectangle of it with a marker window
# of its own for the check. Checked:
#   - without a portal on the bus, a reason and no frame;
#   - with the portal told to refuse (its chooser declines), a reason and no
#     frame;
#   - five seconds at 10 frames a second: every frame equals grim's picture of
#     the rectangle, pixel for pixel (the stream is 32-bit RGB in memory: no
#     lossy step), and the portal gave a restore token;
#   - with the refusing portal again, the stored token opens the stream
#     without asking, and a new token replaces it.
#
# Exits 77 (skipped) when not run as root, when this machine cannot start a
# headless sway at all, or when the wlroots portal cannot cast its output
# (xdg-desktop-portal-wlr 0.7 wants a DMA-BUF format that sway's software
# renderer never offers), after the refusal cases; any other failure after
# the session is up is a failure.

set -euo pipefail

VELAMIRA=$1
PATTERN=$2
PROBE=$3
SWAY_SCREENCAST=1
# shellcheck source=sway_session.sh
. "$(dirname "$0")/sway_session.sh"

cp "$PROBE" "$WORK/probe"
chmod 755 "$WORK/probe"
TOKEN=$WORK/token
: >"$TOKEN"
chown "$WL_UID:$WL_GID" "$WORK/probe" "$TOKEN"

# Away from the middle of the output, where sway floats the marker window.
RECT_X=40 RECT_Y=60 RECT_W=320 RECT_H=240

# probe OUT FRAMES FPS [ENV=VALUE...]: records into the folder OUT, which it
# creates; its report goes to OUT.txt, its status is returned.
probe() {
  local out=$1 frames=$2 fps=$3
  shift 3
  mkdir -p "$out"
  chown "$WL_UID:$WL_GID" "$out"
  local status=0
  as_user env "$@" "$WORK/probe" "$RECT_X,$RECT_Y,$RECT_W,$RECT_H" "$frames" "$fps" "$out" "$TOKEN" \
    >"$out.txt" 2>>"$RT/probe.log" || status=$?
  sed "s/^/  probe: /" "$out.txt" >&2
  return $status
}

# frames_match REFERENCE OUT: every frame in OUT is the rectangle of grim's
# REFERENCE, exactly.
frames_match() {
  /usr/bin/python3 - "$1" "$2" $RECT_X $RECT_Y $RECT_W $RECT_H <<'EOF'
import glob, sys
from PIL import Image
reference = Image.open(sys.argv[1]).convert("RGB")
x, y, w, h = map(int, sys.argv[3:7])
want = reference.crop((x, y, x + w, y + h)).tobytes()
frames = sorted(glob.glob(sys.argv[2] + "/frame-*.ppm"))
assert frames, "no frames"
for name in frames:
    frame = Image.open(name).convert("RGB")
    assert frame.size == (w, h), (name, frame.size)
    got = frame.tobytes()
    differ = sum(1 for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
    assert differ == 0, f"{name}: {differ} of {w * h} pixels differ from grim's"
print(f"{len(frames)} frames equal grim's picture of the rectangle")
EOF
}

# xdpw WHICH CONFIG: the wlroots portal replaced by one reading CONFIG (the
# session's own when empty), logging to xdpw-WHICH.log.
xdpw() {
  local log=$RT/xdpw-$1.log
  as_user /usr/libexec/xdg-desktop-portal-wlr --replace -l INFO ${2:+-c "$2"} >"$log" 2>&1 &
  local pid=$!
  wait_for 20 "the wlroots portal" bash -c \
    "as_user busctl --user status org.freedesktop.impl.portal.desktop.wlr | grep -qxE '(PID|PPID)=$pid'" ||
    fail "the wlroots portal was not replaced"
}
cat >"$WORK/refuse.conf" <<EOF
[screencast]
chooser_type=simple
chooser_cmd=true
EOF
chown "$WL_UID:$WL_GID" "$WORK/refuse.conf"

# --- No portal on the bus -------------------------------------------------------
as_user dbus-daemon --config-file="$WORK/empty-bus.conf" --fork --nopidfile >/dev/null
status=0
probe "$WORK/none" 10 10 DBUS_SESSION_BUS_ADDRESS="unix:path=$RT/empty-bus" || status=$?
((status == 3)) || fail "without a portal the recording ended with $status: $(cat "$WORK/none.txt")"
grep -q "^FAILED: en esta sesión no funciona el portal de escritorio" "$WORK/none.txt" ||
  fail "without a portal another reason: $(cat "$WORK/none.txt")"
[[ -z $(ls "$WORK/none") ]] || fail "frames were written without a portal"

# --- A portal whose question is answered no -------------------------------------
xdpw refusing "$WORK/refuse.conf"
status=0
probe "$WORK/refused" 10 10 || status=$?
((status == 3)) || fail "the refused recording ended with $status: $(cat "$WORK/refused.txt")"
grep -q "^FAILED: no se eligió qué pantalla compartir" "$WORK/refused.txt" ||
  fail "the refusal gave another reason: $(cat "$WORK/refused.txt")"
[[ -z $(ls "$WORK/refused") ]] || fail "frames were written after a refusal"
[[ ! -s $TOKEN ]] || fail "a token was stored after a refusal"

# --- Five seconds, the first time: the portal gives a token -------------------
xdpw sharing ""
as_user grim "$RT/reference.png"
if ! probe "$WORK/first" 50 10; then
  # xdg-desktop-portal-wlr 0.7 wants a DMA-BUF format from screencopy v3,
  # which a software-rendered sway never offers: no stream at all here.
  if grep -q "unable to receive a valid format from wlr_screencopy" "$RT/xdpw-sharing.log"; then
    skip "xdg-desktop-portal-wlr cannot cast this software-rendered sway output (it wants DMA-BUF); the refusal and no-portal cases passed"
  fi
  fail "the first recording did not open: $(cat "$WORK/first.txt")"
fi
grep -qx "size=${RECT_W}x$RECT_H" "$WORK/first.txt" || fail "the source has another size"
grep -qx "marker_checks=1" "$WORK/first.txt" || fail "the marker was not checked once"
(($(ls "$WORK/first" | wc -l) == 50)) || fail "not 50 frames"
frames_match "$RT/reference.png" "$WORK/first" || fail "the frames are not the screen under the rectangle"
FIRST_TOKEN=$(sed -n 's/^token=//p' "$WORK/first.txt")
[[ -n $FIRST_TOKEN ]] || fail "the portal gave no restore token"

# --- The refusing portal again: the stored token opens without a question ----
xdpw refusing "$WORK/refuse.conf"
as_user grim "$RT/reference.png"
probe "$WORK/restored" 10 10 || fail "the stored token did not open the stream: $(cat "$WORK/restored.txt")"
frames_match "$RT/reference.png" "$WORK/restored" || fail "the restored stream is not the screen under the rectangle"
SECOND_TOKEN=$(sed -n 's/^token=//p' "$WORK/restored.txt")
[[ -n $SECOND_TOKEN && $SECOND_TOKEN != "$FIRST_TOKEN" ]] ||
  fail "the restored session gave no new token ('$SECOND_TOKEN' after '$FIRST_TOKEN')"
echo "PASS: sway screen recording through the ScreenCast portal"
