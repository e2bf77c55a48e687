#!/usr/bin/env bash
# The program in a Wayland session: headless sway with Xwayland, PipeWire and
# the desktop portal (see sway_session.sh), the output scaled by SWAY_SCALE
# (1 when unset).
#
#   sway_capture_test.sh VELAMIRA PATTERN_WINDOW
#
# A native Wayland window of known colours fills the screen; the frame floats
# over it. Checked: the frame floats at its own size; its hole is see-through
# in a grim screenshot; `velamira --capture` gives a file equal to grim's crop
# of the hole, in the output's own pixels (PSNR of at least 30 dB, and not
# black); the portal's own file is gone afterwards; CTRL+F12 in full-screen
# mode copies the screen without the frame, which stays where it was; without
# a portal on the bus the capture is refused with a message and no file.
#
# Exits 77 (skipped) when not run as root, or when this machine cannot start
# a headless sway at all; any failure after the session is up is a failure.

set -euo pipefail

VELAMIRA=$1
PATTERN=$2
# shellcheck source=sway_session.sh
. "$(dirname "$0")/sway_session.sh"
# shellcheck source=program.sh
. "$(dirname "$0")/program.sh"

# X11 rectangle "X Y W H" (what Xwayland's clients see) in the output's own
# pixels, each edge rounded as the program rounds it.
on_output() {
  awk -v s="$SWAY_SCALE" -v x="$1" -v y="$2" -v w="$3" -v h="$4" 'function e(v) { return int(v * s + 0.5) }
    BEGIN { print e(x), e(y), e(x + w) - e(x), e(y + h) - e(y) }'
}

# --- The program --------------------------------------------------------------
# The settings are read only when the stored folder exists.
CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" BMP
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
start_program() {
  as_user env "$@" "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
  wait_for 10 "the program" find_program "^$WORK/velamira" || fail "the program did not start"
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

read -r WX WY WW WH < <(window_geometry "$FRAME")
# The hole in X11's pixels, and in the output's, where the screenshots are.
HOLE=$(on_output $((WX + 4)) $((WY + 64)) $((WW - 8)) $((WH - 68)))
# The title tells the size of the capture, in the output's pixels.
read -r _ _ HOLE_W HOLE_H <<<"$HOLE"
TITLE=$(as_user xdotool getwindowname "$FRAME")
[[ $TITLE == "Velamira (${HOLE_W}px x ${HOLE_H}px captura con marco transparente)" ]] ||
  fail "the title says '$TITLE' for a hole of ${HOLE_W}x$HOLE_H"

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
capture_matches "$FILE" "$RT/before.png" $HOLE grim || fail "the capture is not the screen under the hole"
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
read -r WX WY WW WH < <(window_geometry "$FRAME")
as_user xdotool mousemove --sync $((WX + 4 + 104 + 16)) $((WY + 27 + 18)) click 1 ||
  fail "could not click the full-screen button"
wait_for 10 "full-screen mode" bash -c "as_user xdotool search --onlyvisible --name 'captura pantalla completa'" ||
  fail "the full-screen button did nothing"
as_user xdotool windowactivate --sync "$FRAME" key ctrl+F12 || fail "xdotool could not press CTRL+F12"
wait_for 20 "the full-screen capture" bash -c "ls '$CAPTURES'/*.bmp" || fail "no full-screen capture was written"
sleep 0.5
/usr/bin/python3 - "$(ls "$CAPTURES"/*.bmp | head -n 1)" "$OUTPUT_WIDTH" "$OUTPUT_HEIGHT" <<'EOF' ||
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
width, height = int(sys.argv[2]), int(sys.argv[3])
assert shot.size == (width, height), shot.size
bad = 0
for y in range(0, height, 5):
    for x in range(0, width, 5):
        want = ((x * 7 + y * 3) & 255, (x * 13 + 91 - y * 5) & 255, (x ^ (y * 11)) & 255)
        bad += shot.getpixel((x, y)) != want
assert bad == 0, f"{bad} sampled pixels are not the window below the hidden frame"
EOF
  fail "the full-screen capture is not the screen"
read -r AX AY AW AH < <(window_geometry "$FRAME")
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
