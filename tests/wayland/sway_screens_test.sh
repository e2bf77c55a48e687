#!/usr/bin/env bash
# The program on two outputs of different scales: headless sway with
# HEADLESS-1 at scale 1 and HEADLESS-2 at scale 2 at its right, each covered
# by a native window of known colours (see sway_session.sh).
#
#   sway_screens_test.sh VELAMIRA PATTERN_WINDOW
#
# The frame on the first output, on the second, and across the edge between
# them: each time the title names the size of the capture in the pixels of
# the sharpest output under the hole, and `velamira --capture` gives that
# picture, compared with grim's of the same rectangle (grim, too, draws a
# rectangle at the largest scale of the outputs it touches).
#
# Exits 77 (skipped) when not run as root, or when this machine cannot start
# a headless sway at all.

set -euo pipefail

VELAMIRA=$1
PATTERN=$2
SWAY_SECOND_SCALE=2
# shellcheck source=sway_session.sh
. "$(dirname "$0")/sway_session.sh"
# shellcheck source=program.sh
. "$(dirname "$0")/program.sh"

CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" PNG
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
wait_for 30 "the frame" bash -c "as_user swaymsg -t get_tree | grep -q 'captura con marco'" ||
  fail "the frame did not appear"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
[[ -n $FRAME ]] || fail "the frame is not an X11 window on $X_DISPLAY"

# capture_at X Y SCALE MIN_PSNR: the frame moved to X,Y of the layout, its
# hole's capture in pixels of SCALE, against grim's picture of the hole.
capture_at() {
  local x=$1 y=$2 scale=$3 min_psnr=$4
  as_user swaymsg "[title=\"^Velamira \\(\"] move absolute position $x $y" >/dev/null ||
    fail "swaymsg could not move the frame"
  wait_for 10 "the frame to move" bash -c "as_user xwininfo -id $FRAME | grep -q 'Absolute upper-left X:  $x\$'" ||
    fail "the frame did not move to $x,$y"
  read -r WX WY WW WH < <(window_geometry "$FRAME")
  local hx=$((WX + 4)) hy=$((WY + 64)) hw=$((WW - 8)) hh=$((WH - 68))
  read -r want_w want_h < <(awk -v s="$scale" -v x="$hx" -v y="$hy" -v w="$hw" -v h="$hh" \
    'function e(v) { return int(v * s + 0.5) } BEGIN { print e(x + w) - e(x), e(y + h) - e(y) }')
  local title
  wait_for 10 "the title" bash -c "as_user xdotool getwindowname $FRAME | grep -q '(${want_w}px x ${want_h}px '" ||
    fail "at $x,$y the title says '$(as_user xdotool getwindowname "$FRAME")' for a capture of ${want_w}x$want_h"
  as_user grim -g "$hx,$hy ${hw}x$hh" "$RT/hole.png"
  local file
  file=$(as_user "$WORK/velamira" --capture) || fail "velamira --capture failed at $x,$y: $file"
  [[ $file == "$CAPTURES"/*.png && -s $file ]] || fail "velamira --capture printed '$file'"
  echo "At $x,$y (scale $scale):"
  capture_matches_psnr "$file" "$RT/hole.png" "$min_psnr" || fail "the capture at $x,$y is not the screen under the hole"
  wait_for 10 "the post-capture dialog" bash -c "as_user xdotool search --onlyvisible --name '^Velamira$'" ||
    fail "no post-capture dialog"
  as_user xdotool key Escape || fail "could not close the post-capture dialog"
  wait_for 10 "the dialog to close" bash -c "! as_user xdotool search --onlyvisible --name '^Velamira$'"
}

# capture_matches_psnr CAPTURE REFERENCE MIN_PSNR, both of the same size.
capture_matches_psnr() {
  /usr/bin/python3 - "$@" <<'PY'
import math, sys
from PIL import Image
capture = Image.open(sys.argv[1]).convert("RGB")
reference = Image.open(sys.argv[2]).convert("RGB")
assert capture.size == reference.size, (capture.size, reference.size)
def psnr(a, b):
    a, b = a.tobytes(), b.tobytes()
    mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
w, h = capture.size
here = psnr(capture, reference)
# One pixel off in any direction must match worse: the crop is in place.
shifted = max(psnr(capture.crop((dx, dy, w - 1 + dx, h - 1 + dy)), reference.crop((1 - dx, 1 - dy, w - dx, h - dy)))
              for dx, dy in ((0, 1), (2, 1), (1, 0), (1, 2)))
print(f"  PSNR against grim's picture of the hole: {here:.1f} dB (one pixel off: {shifted:.1f} dB)")
assert here >= float(sys.argv[3]) and here > shifted + 3, (here, shifted)
PY
}

# The portal's picture holds both outputs at the larger scale: the first
# output's pixels come in it already stretched, with blending, by the
# compositor, and averaging them back gives its pixels only nearly (about
# 27 dB on this pattern, where every pixel differs from its neighbours; a
# crop one pixel off scores about 15). On the second output, and across the
# edge, the picture holds the very pixels.
capture_at 300 200 1 25
capture_at $((1280 + 300)) 200 2 30
capture_at $((1280 - 200)) 200 2 30
echo "PASS: captures on two outputs of different scales"
