#!/usr/bin/env bash
# Our animated GIF clip writer side by side with FFmpeg's two-pass GIF
# (palettegen, then paletteuse) on the same raw frames: file size, PSNR of
# each decoded GIF against the source frames, and encoding CPU time; then,
# once per clip, the palette strategies and colour matches of our writer.
#
#   bash bench/gif_clip_compare.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to "build", ROUNDS (timed runs of each encoder per
# clip, ours and FFmpeg's alternating who goes first) to 5. The clips, 800x600
# at 15 frames/s for 10 s:
#   ui      `velamira-clip synth`: a desktop with a photo, text being typed,
#           a dialog dragged over the photo and back, a moving pointer
#   mandel  FFmpeg's lavfi mandelbrot: every pixel changes, many colours
#   testsrc FFmpeg's lavfi testsrc2: moving patterns over gradients
# and ui30, the ui frames at 30 frames/s, for the writer's time per frame
# (the budget there is 33 ms on one core; 66 ms at 15 frames/s), as wall
# time and as the thread's CPU time.
#
# PSNR is over the red, green and blue samples of all frames at once; each
# decoded GIF (FFmpeg's decoder, which composes frames) is sampled at each
# source frame's time plus 5 ms. The references: `palettegen` +
# `paletteuse` at their defaults (Sierra dithering), and the same palette
# with `paletteuse=dither=none`. CPU time is user + system of the whole
# encoder process (FFmpeg's: both passes), median of ROUNDS runs and range.
#
# It reports, it does not judge: it exits 0 whatever the figures, non-zero
# when a tool is missing or fails.

set -euo pipefail

BUILD=${1:-build}
ROUNDS=${2:-5}
BIN=$BUILD/bench
TIME=/usr/bin/time
WIDTH=800
HEIGHT=600
SECONDS_LONG=10

SCRIPT=gif_clip_compare.sh
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || fail "ROUNDS must be a positive whole number"
[[ -x $BIN/velamira-clip ]] || fail "$BIN/velamira-clip is missing; build it first (cmake --build $BUILD --target velamira-clip)"
for tool in ffmpeg ffprobe; do command -v "$tool" >/dev/null || fail "$tool is missing (Debian package ffmpeg)"; done
[[ -x $TIME ]] || fail "$TIME is needed for the CPU times (Debian package time)"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

range_of() { sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
size_of() { stat -c %s "$1"; }

# cpu NAME COMMAND...: runs COMMAND, files its user + system seconds under NAME.
cpu() {
  local name=$1
  shift
  "$TIME" -f '%U %S' -o "$WORK/time" "$@" >"$WORK/stdout" 2>"$WORK/stderr" || {
    cat "$WORK/stderr" >&2
    fail "failed: $*"
  }
  awk '{ printf "%.2f\n", $1 + $2 }' "$WORK/time" >>"$WORK/$name.cpu"
}

# psnr GIF RAW RATE: prints "psnr_db worst_frame_db".
psnr() {
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt bgr0 -fps_mode passthrough "$WORK/decoded.raw" ||
    fail "ffmpeg cannot decode $1"
  ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 "$1" >"$WORK/times.txt" ||
    fail "ffprobe cannot read $1"
  "$BIN/velamira-clip" psnr "$WIDTH" "$HEIGHT" "$3" "$2" "$WORK/decoded.raw" "$WORK/times.txt" >"$WORK/psnr" ||
    fail "velamira-clip psnr failed on $1"
  echo "$(sed -n 's/^psnr_db=//p' "$WORK/psnr") $(sed -n 's/^psnr_worst_frame_db=//p' "$WORK/psnr")"
}

make_clip() {
  local name=$1 raw=$WORK/$1.raw
  case $name in
    ui) "$BIN/velamira-clip" synth "$WIDTH" "$HEIGHT" $((15 * SECONDS_LONG)) "$raw" ;;
    ui30) "$BIN/velamira-clip" synth "$WIDTH" "$HEIGHT" $((30 * SECONDS_LONG)) "$raw" ;;
    mandel | testsrc)
      local source=mandelbrot
      [[ $name == testsrc ]] && source=testsrc2
      ffmpeg -v error -y -f lavfi -i "$source=size=${WIDTH}x$HEIGHT:rate=15" -t "$SECONDS_LONG" \
        -f rawvideo -pix_fmt bgr0 "$raw"
      ;;
  esac || fail "cannot make the $name frames"
}

ours() { cpu "ours$1" "$BIN/velamira-clip" encode "$WIDTH" "$HEIGHT" "$2" "$WORK/$1.raw" "$WORK/ours$1.gif"; }
ffmpeg_pair() {
  local in=(-f rawvideo -pix_fmt bgr0 -s "${WIDTH}x$HEIGHT" -r "$2" -i "$WORK/$1.raw")
  cpu "pal$1" ffmpeg -v error -y "${in[@]}" -vf palettegen "$WORK/pal$1.png"
  cpu "use$1" ffmpeg -v error -y "${in[@]}" -i "$WORK/pal$1.png" -lavfi paletteuse "$WORK/ff$1.gif"
  cpu "nodither$1" ffmpeg -v error -y "${in[@]}" -i "$WORK/pal$1.png" -lavfi paletteuse=dither=none "$WORK/ffnd$1.gif"
}
# The two passes' CPU times of each round, added.
sum_of() { paste -d' ' "$1" "$2" | awk '{ printf "%.2f\n", $1 + $2 }' >"$3"; }

cpu_name=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Animated GIF: our clip writer against FFmpeg's palettegen + paletteuse, ${WIDTH}x$HEIGHT, ${SECONDS_LONG} s"
echo "cpu: ${cpu_name:-unknown}, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds;" \
  "CPU s = user + system, median (range)"
echo

for clip in ui mandel testsrc; do
  make_clip "$clip"
  for ((round = 1; round <= ROUNDS; round++)); do
    if ((round % 2)); then ours "$clip" 15; ffmpeg_pair "$clip" 15; else ffmpeg_pair "$clip" 15; ours "$clip" 15; fi
  done
  sum_of "$WORK/pal$clip.cpu" "$WORK/use$clip.cpu" "$WORK/ff$clip.cpu"
  sum_of "$WORK/pal$clip.cpu" "$WORK/nodither$clip.cpu" "$WORK/ffnd$clip.cpu"
  "$BIN/velamira-clip" encode "$WIDTH" "$HEIGHT" 15 "$WORK/$clip.raw" "$WORK/ours$clip.gif" >"$WORK/stats" ||
    fail "velamira-clip encode failed"

  echo "== $clip"
  printf '%-34s %12s %16s %18s %16s\n' "" "bytes" "PSNR dB (worst)" "CPU s" "vs ours: size"
  for who in ours ff ffnd; do
    case $who in
      ours) label="ours (default)" ;;
      ff) label="ffmpeg two-pass, defaults" ;;
      ffnd) label="ffmpeg two-pass, dither=none" ;;
    esac
    read -r p worst <<<"$(psnr "$WORK/$who$clip.gif" "$WORK/$clip.raw" 15)"
    bytes=$(size_of "$WORK/$who$clip.gif")
    ours_bytes=$(size_of "$WORK/ours$clip.gif")
    printf '%-34s %12s %16s %18s %16s\n' "$label" "$bytes" "$p ($worst)" \
      "$(median_of "$WORK/$who$clip.cpu") ($(range_of "$WORK/$who$clip.cpu"))" \
      "$(awk -v a="$ours_bytes" -v b="$bytes" 'BEGIN { printf "%.3f", a / b }')"
  done
  echo "ours: $(grep -E '^(gif_frames|local_tables|exact_tables|mean_rect_pixels|frame_cpu_ms_median|frame_cpu_ms_p95|frame_cpu_ms_max)=' \
    "$WORK/stats" | tr '\n' ' ')"

  # Our strategies, once each: size and PSNR (the writer's output does not
  # depend on timing).
  printf '%-34s %12s %16s\n' "  palette / match" "bytes" "PSNR dB (worst)"
  for variant in "global exact" "mixed exact" "local exact" "mixed cell"; do
    read -r palette match <<<"$variant"
    "$BIN/velamira-clip" encode "$WIDTH" "$HEIGHT" 15 "$WORK/$clip.raw" "$WORK/v.gif" --palette "$palette" \
      --match "$match" >/dev/null || fail "velamira-clip encode --palette $palette --match $match failed"
    read -r p worst <<<"$(psnr "$WORK/v.gif" "$WORK/$clip.raw" 15)"
    printf '%-34s %12s %16s\n' "  $palette / $match" "$(size_of "$WORK/v.gif")" "$p ($worst)"
  done
  rm -f "$WORK/$clip.raw" "$WORK/decoded.raw"
  echo
done

# Time per frame at 30 frames/s of screen content, one core's budget 33 ms.
make_clip ui30
for ((round = 1; round <= ROUNDS; round++)); do
  "$BIN/velamira-clip" encode "$WIDTH" "$HEIGHT" 30 "$WORK/ui30.raw" "$WORK/ui30.gif" >"$WORK/stats" ||
    fail "velamira-clip encode failed"
  for key in frame_ms_median frame_ms_p95 frame_ms_max frame_cpu_ms_median frame_cpu_ms_p95 frame_cpu_ms_max; do
    sed -n "s/^$key=//p" "$WORK/stats" >>"$WORK/$key.ui30"
  done
done
echo "== ui30 (ui frames at 30 frames/s): the writer's time per frame in ms (wall; thread CPU, which leaves out"
echo "   other processes on a busy machine), median of $ROUNDS runs (range)"
for key in frame_ms_median frame_ms_p95 frame_ms_max frame_cpu_ms_median frame_cpu_ms_p95 frame_cpu_ms_max; do
  printf '%-20s %8s (%s)\n' "${key#frame_}" "$(median_of "$WORK/$key.ui30")" "$(range_of "$WORK/$key.ui30")"
done
exit 0
