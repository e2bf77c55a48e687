#!/usr/bin/env bash
# Capture time in a headless sway session (tests/wayland/sway_session.sh),
# side by side in one run, each a whole command as a desktop shortcut would
# run it, rounds in turn with the order rotated:
#
#   velamira --capture      the running program captures its hole to a PNG
#                           file (the command returns once the file is written)
#   grim -g                 wlroots' own screenshot tool, the same rectangle
#                           to a PNG file
#   bench-portal-request    a bare screenshot request to the desktop portal,
#                           whose reply the program's captures wait for
#
#   bench/wayland_compare.sh BUILD_DIR [ROUNDS] [SCALE]
#
# BUILD_DIR holds a Release build with the benchmarks (src/app/velamira,
# tests/velamira-test-pattern, bench/bench-portal-request). Prints each
# command's median and range in milliseconds, and the program's ratios to the
# other two. Needs root (the session runs as a user of its own).

set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-15}
SWAY_SCALE=${3:-1}
VELAMIRA=$BUILD/src/app/velamira
PATTERN=$BUILD/tests/velamira-test-pattern
for program in "$VELAMIRA" "$PATTERN" "$BUILD/bench/bench-portal-request"; do
  [[ -x $program ]] || { echo "missing: $program" >&2; exit 2; }
done
# shellcheck source=../tests/wayland/sway_session.sh
. "$(dirname "$0")/../tests/wayland/sway_session.sh"
cp "$BUILD/bench/bench-portal-request" "$WORK/portal-request"
chmod 755 "$WORK/portal-request"

CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES" "$WORK/grim"
cat >"$HOME_DIR/.config/Tessaluna/Velamira.conf" <<CONF
[General]
top=200
left=300
width=459
height=350
carpetaCapturas=$CAPTURES/
UltimoFormato=PNG
mostrarAyuda=0
avisoWayland=1
CONF
chown -R "$WL_UID:$WL_GID" "$HOME_DIR" "$WORK/grim"
as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
wait_for 30 "the frame" bash -c "as_user swaymsg -t get_tree | grep -q 'captura con marco'" ||
  fail "the frame did not appear"
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
read -r WX WY WW WH < <(as_user xwininfo -id "$FRAME" | awk -F: '
  /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
  /^ *Width/ { w = $2 + 0 } /^ *Height/ { h = $2 + 0 } END { print x, y, w, h }')
# The hole in the output's pixels, as grim takes it.
read -r HX HY HW HH < <(awk -v s="$SWAY_SCALE" -v x=$((WX + 4)) -v y=$((WY + 64)) -v w=$((WW - 8)) -v h=$((WH - 68)) '
  function e(v) { return int(v * s + 0.5) } BEGIN { print e(x), e(y), e(x + w) - e(x), e(y + h) - e(y) }')

# The rounds run as the session's user, timed there: no setpriv in the times.
cat >"$WORK/rounds.sh" <<ROUNDS
set -euo pipefail
now() { echo "\${EPOCHREALTIME/./}"; }
run() {
  local t0 t1
  case \$1 in
    velamira)
      t0=\$(now); "$WORK/velamira" --capture >/dev/null; t1=\$(now)
      # The dialog after a capture is closed outside the timing.
      until xdotool search --onlyvisible --name '^Velamira\$' >/dev/null 2>&1; do sleep 0.05; done
      xdotool key Escape
      while xdotool search --onlyvisible --name '^Velamira\$' >/dev/null 2>&1; do sleep 0.05; done
      rm -f "$CAPTURES"/* ;;
    grim)
      t0=\$(now); grim -t png -g "$HX,$HY ${HW}x$HH" "$WORK/grim/hole.png"; t1=\$(now)
      rm -f "$WORK/grim/hole.png" ;;
    portal)
      t0=\$(now); "$WORK/portal-request"; t1=\$(now) ;;
  esac
  echo "\$1 \$(( (t1 - t0) ))"
  sleep 0.2
}
order=(velamira grim portal)
for ((round = 0; round < $ROUNDS; round++)); do
  for ((i = 0; i < 3; i++)); do run "\${order[(i + round) % 3]}"; done
done
ROUNDS
chmod 644 "$WORK/rounds.sh"
as_user bash "$WORK/rounds.sh" >"$WORK/times.txt" || fail "a round failed"

/usr/bin/python3 - "$WORK/times.txt" "$HW" "$HH" "$SWAY_SCALE" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, micros = line.split()
    times.setdefault(name, []).append(int(micros) / 1000)
print(f"hole {sys.argv[2]}x{sys.argv[3]} output pixels, scale {sys.argv[4]}, {len(times['velamira'])} rounds")
median = {name: statistics.median(values) for name, values in times.items()}
for name in ("velamira", "grim", "portal"):
    v = times[name]
    print(f"  {name:9s} median {median[name]:7.1f} ms  range {min(v):6.1f}-{max(v):6.1f}")
pairs = list(zip(times["velamira"], times["portal"]))
per_round = sorted(a / b for a, b in pairs)
print(f"  velamira/portal {median['velamira'] / median['portal']:.2f} (per round {per_round[0]:.2f}-{per_round[-1]:.2f})")
print(f"  velamira/grim   {median['velamira'] / median['grim']:.2f}")
PY
