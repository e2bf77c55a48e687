#!/usr/bin/env bash
# Times `velamira --capture` (a request to the running program, a frame
# capture of its hole to a complete JPEG, the reply) against ImageMagick's
# `import` making a JPEG of the same rectangle of the screen, alternating the
# two in one run on a private X display, and prints medians, ranges and the
# ratio of the medians (ours / import).
#
#   bash bench/capture_command.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to "build" (it must hold src/app/velamira), ROUNDS to 15.
# It starts its own Xvfb and openbox with HOME and the XDG folders in a
# temporary folder, and stops everything it started on every way out.

set -euo pipefail

BUILD=${1:-build}
ROUNDS=${2:-15}
APP=$BUILD/src/app/velamira
[[ -x $APP ]] || { echo "capture_command.sh: $APP is missing; build it first" >&2; exit 1; }
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "capture_command.sh: ROUNDS must be a positive whole number" >&2; exit 2; }
for tool in Xvfb openbox xdotool xwininfo import xsetroot; do
  command -v "$tool" >/dev/null || { echo "capture_command.sh: $tool is needed" >&2; exit 1; }
done

WORK=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/home/.config/Tessaluna" "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf '[General]\nmostrarAyuda=0\n' >"$WORK/home/.config/Tessaluna/Velamira.conf"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >"$WORK/x.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$fd" number || { echo "capture_command.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
openbox --sm-disable >>"$WORK/x.log" 2>&1 &
pids+=($!)
sleep 1
xsetroot -solid '#336699'
"$APP" >>"$WORK/x.log" 2>&1 &
pids+=($!)
main=$(xdotool search --sync --onlyvisible --name '^Velamira \(' | head -1)
eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/ { print "X=" $NF } /Absolute upper-left Y/ { print "Y=" $NF }
  /Width/ { print "W=" $NF } /Height/ { print "H=" $NF }')"
crop="$((W - 8))x$((H - 68))+$((X + 4))+$((Y + 64))"

now_us() { echo $(($(date +%s%N) / 1000)); }
: >"$WORK/ours" >"$WORK/import"
for ((i = 0; i < ROUNDS; i++)); do
  start=$(now_us)
  "$APP" --capture >/dev/null || { echo "capture_command.sh: velamira --capture failed" >&2; exit 1; }
  echo $(($(now_us) - start)) >>"$WORK/ours"
  # The post-capture dialog, untimed: the next capture needs it closed.
  dialog=$(xdotool search --sync --onlyvisible --name '^Velamira$' 2>/dev/null | head -1)
  xdotool windowactivate --sync "$dialog" key Escape
  while xdotool search --onlyvisible --name '^Velamira$' >/dev/null 2>&1; do sleep 0.05; done

  start=$(now_us)
  import -window root -crop "$crop" -quality 90 "$WORK/import.jpg"
  echo $(($(now_us) - start)) >>"$WORK/import"
done

stats() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f %.1f %.1f\n", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}
read -r ours_m ours_lo ours_hi < <(stats "$WORK/ours")
read -r imp_m imp_lo imp_hi < <(stats "$WORK/import")
echo "hole $crop, $ROUNDS rounds, times in ms: median (min..max)"
printf '%-34s %8s  (%s..%s)\n' "velamira --capture to a JPEG" "$ours_m" "$ours_lo" "$ours_hi"
printf '%-34s %8s  (%s..%s)\n' "import -crop to a JPEG" "$imp_m" "$imp_lo" "$imp_hi"
awk -v a="$ours_m" -v b="$imp_m" 'BEGIN { printf "ratio of the medians (ours / import): %.2f\n", a / b }'
