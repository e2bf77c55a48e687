#!/usr/bin/env bash
# Recording an 800x600 area for 30 s on a live X server (Xvfb, openbox, the
# test animation under the area), side by side in one run, rounds in turn:
#
#   velamira --record      the running program records its hole: MP4 at 30
#                          frames a second, GIF at 15 (their defaults), or at
#                          RATE
#   ffmpeg -f x11grab      the same rectangle into the same format: MP4
#                          through libx264 at its default preset, GIF through
#                          palettegen and paletteuse in one run (ffmpeg's
#                          two-pass GIF, which holds every frame until the end)
#
#   bench/record_compare.sh BUILD_DIR [ROUNDS] [SECONDS] [RATE]
#
# Prints, per format and tool: frames in the clip against those due, frames
# the program says it dropped, CPU time (user + system) and peak memory of
# the recording process over the recording, and the file's size; medians
# and ranges over the rounds, and Velamira's ratios to ffmpeg.
# BUILD_DIR holds a Release build (src/app/velamira, tests/velamira-test-animation).

set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-3}
SECONDS_=${3:-30}
RATE=${4:-}
VELAMIRA=$BUILD/src/app/velamira
ANIMATION=$BUILD/tests/velamira-test-animation
for program in "$VELAMIRA" "$ANIMATION"; do [[ -x $program ]] || { echo "missing: $program" >&2; exit 2; }; done
for tool in Xvfb openbox ffmpeg ffprobe xdotool; do command -v $tool >/dev/null || { echo "missing: $tool" >&2; exit 2; }; done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velamira-record-bench.XXXXXX")
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CONFIG_HOME/Tessaluna" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
read -r -t 20 number <&3
export DISPLAY=:$number
openbox --sm-disable >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
"$ANIMATION" +130+140 >/dev/null 2>&1 &
PIDS+=($!)

# The frame's hole is its size less 8 across and 68 down, 4 and 64 in.
LEFT=100 TOP=50
HOLE_X=$((LEFT + 4)) HOLE_Y=$((TOP + 64))
start_program() {  # FORMAT
  local rate=""
  if [[ -n $RATE ]]; then
    rate="$([[ $1 == GIF ]] && echo grabacionImagenesGif || echo grabacionImagenesMp4)=$RATE"
  fi
  printf '[General]\nmostrarAyuda=0\ntop=%d\nleft=%d\nwidth=808\nheight=668\ngrabacionFormato=%s\n%s\n' \
    $TOP $LEFT "$1" "$rate" >"$XDG_CONFIG_HOME/Tessaluna/Velamira.conf"
  "$VELAMIRA" >"$WORK/program.log" 2>&1 &
  PROGRAM=$!
  xdotool search --sync --onlyvisible --name '^Velamira \(' >/dev/null
  sleep 1
}
stop_program() {
  kill "$PROGRAM" 2>/dev/null || true
  wait "$PROGRAM" 2>/dev/null || true
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

declare -A RESULTS
record_velamira() {  # FORMAT ROUND
  local format=$1 before after clip line
  start_program "$format"
  echo 5 >"/proc/$PROGRAM/clear_refs"  # the peak memory from here on
  before=$(ticks "$PROGRAM")
  "$VELAMIRA" --record start
  sleep "$SECONDS_"
  clip=$("$VELAMIRA" --record stop)
  after=$(ticks "$PROGRAM")
  local peak
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$PROGRAM/status")
  line=$(grep 'grabación de' "$WORK/program.log" | tail -1)
  local dropped
  dropped=$(sed -E 's/.* ([0-9]+) perdidas/\1/' <<<"$line")
  report velamira "$format" "$clip" "$(((after - before) * 1000 / $(getconf CLK_TCK)))" "$peak" "$dropped"
  rm -f "$clip"
  stop_program
}
record_ffmpeg() {  # FORMAT
  local format=$1 rate out filter
  if [[ $format == GIF ]]; then
    rate=${RATE:-15} out=$WORK/ffmpeg.gif
    filter=(-filter_complex "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse")
  else
    rate=${RATE:-30} out=$WORK/ffmpeg.mp4
    filter=(-c:v libx264 -pix_fmt yuv420p)
  fi
  # The input ends after the time: the palette is made once it has seen it all.
  /usr/bin/time -f '%U %S %M' -o "$WORK/time.txt" ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate "$rate" \
    -video_size 800x600 -t "$SECONDS_" -i "$DISPLAY.0+$HOLE_X,$HOLE_Y" "${filter[@]}" "$out"
  read -r user system peak <"$WORK/time.txt"
  report ffmpeg "$format" "$out" "$(awk -v u="$user" -v s="$system" 'BEGIN {printf "%d", (u + s) * 1000}')" "$peak" "-"
  rm -f "$out"
}
report() {  # TOOL FORMAT CLIP CPU_MS PEAK_KB DROPPED
  local frames size
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$3")
  size=$(stat -c %s "$3")
  RESULTS[$1,$2]+="$frames $6 $4 $5 $size;"
  printf '%-8s %-3s frames %4s dropped %3s cpu %6s ms peak %7s KB size %9s B\n' "$1" "$2" "$frames" "$6" "$4" "$5" "$size"
}

for ((round = 1; round <= ROUNDS; round++)); do
  for format in MP4 GIF; do
    if ((round % 2)); then
      record_velamira $format; record_ffmpeg $format
    else
      record_ffmpeg $format; record_velamira $format
    fi
  done
done

echo
echo "Medians [ranges] over $ROUNDS rounds of $SECONDS_ s, 800x600:"
for format in MP4 GIF; do
  due=$((SECONDS_ * ${RATE:-$([[ $format == GIF ]] && echo 15 || echo 30)}))
  for tool in velamira ffmpeg; do
    tr ';' '\n' <<<"${RESULTS[$tool,$format]}" | sed '/^$/d' | python3 -c '
import sys, statistics
rows = [l.split() for l in sys.stdin]
def col(i):
    v = [float(r[i]) for r in rows if r[i] != "-"]
    return "%g [%g-%g]" % (statistics.median(v), min(v), max(v)) if v else "-"
print("%-8s %s frames %s of %s due, dropped %s, cpu %s ms, peak %s KB, size %s B" % (sys.argv[1], sys.argv[2], col(0), sys.argv[3], col(1), col(2), col(3), col(4)))
' "$tool" "$format" "$due"
  done
done
