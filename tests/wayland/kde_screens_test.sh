#!/usr/bin/env bash
# The program on two outputs of different scales in a KDE Plasma session:
# headless KWin 5.27 with Virtual-0 at scale 1 and Virtual-1 at scale 2 at its
# right (set as a user would, through kscreen-doctor), each covered by a
# native window of known colours (tests/wayland/kde_session.sh).
#
#   kde_screens_test.sh VELAMIRA PATTERN_WINDOW
#
# With outputs of different scales KWin draws the whole X screen at the
# larger one: Xwayland's layout is twice the desktop's, a window on the
# scale-1 output is shown at half its X size, and the X11 interface itself is
# drawn at twice its size (Xft.dpi 192). The frame on the first output, on
# the second and across the edge: each time the title names the size of the
# capture in the pixels of the sharpest output under the hole, and
# `velamira --capture` gives that picture: spectacle's picture of the hole
# (drawn at the larger scale, so each of the first output's pixels there is
# 2x2 of it), and on the first output exactly the pattern window's pixels.
#
# Exits 77 (skipped) when not run as root, or when KWin cannot run on this
# machine at all; any failure after the session is up is a failure.

set -euo pipefail
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

VELAMIRA=$1
PATTERN=$2
SKIP=77
HERE=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit $SKIP
}
[[ $(id -u) -eq 0 ]] || skip "running the session as a user of its own needs root"
for tool in /usr/bin/kwin_wayland Xwayland spectacle kscreen-doctor kbuildsycoca5 qdbus dbus-daemon setpriv xrandr \
  xdotool xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs it)"
done

KDE_OUTPUTS=2
# shellcheck source=kde_session.sh
. "$HERE/kde_session.sh"
# shellcheck source=program.sh
. "$HERE/program.sh"
kde_session_prepare
stop_session_on_exit kde_session_stop
copy_for_user "$(basename "$PATTERN")=$PATTERN"

status=0
kde_session_start || status=$?
((status != 2)) || skip "$KDE_SESSION_ERROR"
((status == 0)) || fail "$KDE_SESSION_ERROR"
as_user kscreen-doctor output.Virtual-1.scale.2 >"$RT/kscreen-doctor.log" 2>&1 || fail "kscreen-doctor failed"
# Xwayland's layout follows: the first output twice its size in X pixels.
session_wait 20 bash -c "as_user xrandr --listmonitors | grep -q ' 2560/[0-9-]*x1600/[0-9-]*+0+0 '" ||
  fail "the second output's scale did not reach Xwayland: $(as_user xrandr --listmonitors | tr '\n' ';')"

patterns() {
  kwin_script count <<'JS'
let n = 0;
const c = workspace.clientList();
// KWin tells windows of one caption apart: "Patron", "Patron <2>".
for (let i = 0; i < c.length; ++i) if (/^Patron/.test(c[i].caption)) ++n;
print(n);
JS
}
more_patterns_than() { (($(patterns) > $1)); }
# place_pattern X Y W H: a new pattern window at X,Y (the desktop's units)
# and W x H, without decoration.
place_pattern() {
  local count
  count=$(patterns)
  as_user env QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$WORK/$(basename "$PATTERN")" \
    >>"$RT/pattern.log" 2>&1 &
  session_wait 20 more_patterns_than "$count" || fail "the pattern window did not appear"
  kwin_script place <<JS >/dev/null
const c = workspace.clientList();
for (let i = c.length - 1; i >= 0; --i) {
  if (!/^Patron/.test(c[i].caption)) continue;
  c[i].noBorder = true;
  c[i].frameGeometry = {x: $1, y: $2, width: $3, height: $4};
  break;
}
JS
}
place_pattern 0 0 1280 800
place_pattern 1280 0 640 400
# KWin paints the pointer into its pictures: out of the way.
as_user xdotool mousemove 3839 799

CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" PNG
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"
{ as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 || true; } &
session_wait 30 bash -c "as_user xdotool search --onlyvisible --name '^Velamira \\('" || fail "the frame did not appear"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)

# capture_at X Y SCALE [pattern]: the frame moved to X,Y of the X screen;
# its capture in pixels of SCALE (the output's, per X pixel), against
# spectacle's picture of the hole, and with "pattern" against the pattern
# window's own pixels.
capture_at() {
  local x=$1 y=$2 scale=$3 exact=${4:-}
  as_user xdotool windowmove --sync "$FRAME" "$x" "$y" || fail "xdotool could not move the frame"
  read -r WX WY WW WH < <(window_geometry "$FRAME")
  [[ "$WX $WY" == "$x $y" ]] || fail "the frame is at $WX,$WY instead of $x,$y"
  # The interface is drawn at twice its size: so are the frame's margins.
  local hx=$((WX + 8)) hy=$((WY + 128)) hw=$((WW - 16)) hh=$((WH - 136))
  read -r want_w want_h < <(awk -v s="$scale" -v x="$hx" -v y="$hy" -v w="$hw" -v h="$hh" \
    'function e(v) { return int(v * s + 0.5) } BEGIN { print e(x + w) - e(x), e(y + h) - e(y) }')
  session_wait 10 bash -c "as_user xdotool getwindowname $FRAME | grep -q '(${want_w}px x ${want_h}px '" ||
    fail "at $x,$y the title says '$(as_user xdotool getwindowname "$FRAME")' for a capture of ${want_w}x$want_h"
  as_user spectacle -b -n -f -o "$RT/screen.png" >>"$RT/spectacle.log" 2>&1 || fail "spectacle failed"
  local file
  file=$(as_user "$WORK/velamira" --capture) || fail "velamira --capture failed at $x,$y: $file"
  [[ $file == "$CAPTURES"/*.png && -s $file ]] || fail "velamira --capture printed '$file'"
  echo "At $x,$y (scale $scale):"
  /usr/bin/python3 - "$file" "$RT/screen.png" "$hx" "$hy" "$hw" "$hh" "$scale" "$exact" <<'PY' ||
import math, sys
from PIL import Image
capture = Image.open(sys.argv[1]).convert("RGB")
screen = Image.open(sys.argv[2]).convert("RGB")
x, y, w, h = map(int, sys.argv[3:7])
scale = float(sys.argv[7])
# spectacle's picture is in X pixels; the capture's each covers 1/scale of them.
reference = screen.crop((x, y, x + w, y + h)).resize(capture.size, Image.NEAREST)
assert capture.size == reference.size, (capture.size, reference.size)
a, b = capture.tobytes(), reference.tobytes()
mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
psnr = float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
print(f"  PSNR against spectacle's picture of the hole: {psnr:.1f} dB")
assert psnr >= 30, psnr
if sys.argv[8] == "pattern":
    # The pattern window's own pixels, wherever its corner lies.
    def colour(u, v):
        return ((u * 7 + v * 3) & 255, (u * 13 + 91 - v * 5) & 255, (u ^ (v * 11)) & 255)
    first = capture.getpixel((0, 0))
    dx, dy = next((-u, -v) for v in range(256) for u in range(256) if colour(u, v) == first)
    bad = sum(capture.getpixel((i, j)) != colour((i - dx) % 256, (j - dy) % 256)
              for j in range(capture.size[1]) for i in range(capture.size[0]))
    print(f"  pixels that are not the pattern window's: {bad}")
    assert bad == 0, bad
PY
    fail "the capture at $x,$y is not the screen under the hole"
  session_wait 10 bash -c "as_user xdotool search --onlyvisible --name '^Velamira$'" || fail "no post-capture dialog"
  kwin_script close <<'JS' >/dev/null
const c = workspace.clientList();
for (let i = 0; i < c.length; ++i) if (c[i].caption == "Velamira") c[i].closeWindow();
JS
  session_wait 10 bash -c "! as_user xdotool search --onlyvisible --name '^Velamira$'" ||
    fail "the post-capture dialog stays open"
}

capture_at 300 200 0.5 pattern   # on the first output: half the X pixels
capture_at 2700 100 1 pattern    # on the second: the X pixels are its own
capture_at 2400 100 1            # across the edge: the second output's
echo "PASS: KDE Plasma captures on two outputs of different scales"
