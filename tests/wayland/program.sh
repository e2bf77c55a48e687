# shellcheck shell=bash
# What the Wayland session tests and the benchmark do with the program in
# either session. Source it after the session's script, which defines as_user.

# program_settings FILE CAPTURES FORMAT: the program's stored settings, the
# frame at 300,200 and 459x350, captures to CAPTURES (which must exist: the
# settings are read only when the stored folder does) in FORMAT (BMP, PNG,
# ...), the first-run help and the Wayland note already seen.
program_settings() {
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<SETTINGS
[General]
top=200
left=300
width=459
height=350
carpetaCapturas=$2/
UltimoFormato=$3
mostrarAyuda=0
avisoWayland=1
SETTINGS
}

# window_geometry WINDOW: "X Y WIDTH HEIGHT" of an X11 window on the screen.
window_geometry() {
  as_user xwininfo -id "$1" | awk -F: '
    /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
    /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 } END { print x, y, w, h }'
}

# capture_matches CAPTURE REFERENCE X Y W H TOOL: whether the capture file is
# the rectangle of the reference screenshot (made by TOOL), PSNR of at least
# 30 dB (a crop one pixel off scores about 24), and not black.
capture_matches() {
  /usr/bin/python3 - "$@" <<'PY'
import math, sys
from PIL import Image, ImageStat
capture = Image.open(sys.argv[1]).convert("RGB")
x0, y0, w, h = map(int, sys.argv[3:7])
reference = Image.open(sys.argv[2]).convert("RGB").crop((x0, y0, x0 + w, y0 + h))
assert capture.size == reference.size, (capture.size, reference.size)
assert max(band[1] for band in ImageStat.Stat(capture).extrema) > 0, "black"
a, b = capture.tobytes(), reference.tobytes()
mse = sum((p - q) ** 2 for p, q in zip(a, b)) / len(a)
psnr = float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
print(f"PSNR against {sys.argv[7]}'s crop of the hole: {psnr:.1f} dB")
assert psnr >= 30, psnr
PY
}

# find_program PATTERN: sets PROGRAM to the newest process of the session's
# user whose command line matches PATTERN; fails when there is none. One
# look, kept: the command execs the program under the same PID, and while it
# does, its command line reads empty, so a second look may miss it.
find_program() { PROGRAM=$(pgrep -u "$WL_UID" -n -f "$1"); }

# stop_session_on_exit STOP: whatever ends the test ends the session with
# STOP (the session script's stop function), after its logs when the test
# failed; an interrupt or a kill ends the test.
stop_session_on_exit() {
  SESSION_STOP=$1
  trap end_of_test EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
end_of_test() {
  local status=$?
  trap - EXIT INT TERM ERR
  ((status == 0 || status == SKIP)) || session_logs 30
  "$SESSION_STOP"
  exit "$status"
}

# copy_for_user [NAME=FILE]...: the command ($VELAMIRA) and the program that
# lies beside it, which the command starts, and each FILE as NAME, into
# $WORK, where the session's user may run them.
copy_for_user() {
  local pair
  cp "$VELAMIRA" "$WORK/velamira"
  cp "$(dirname "$VELAMIRA")/velamira-app" "$WORK/velamira-app"
  chmod 755 "$WORK/velamira" "$WORK/velamira-app"
  for pair in "$@"; do
    cp "${pair#*=}" "$WORK/${pair%%=*}"
    chmod 755 "$WORK/${pair%%=*}"
  done
}
