#!/usr/bin/env bash
# Times the capture writers side by side with reference tools doing the same
# job, in one run on one 3840x2160 synthetic capture, and prints a table of
# medians, ratios (ours / reference) and the targets.
#
#   bash bench/compare.sh [BUILD_DIR] [REPEAT]
#
# BUILD_DIR defaults to "build", REPEAT (writes per program call, whose median
# the program prints) to 9. ROUNDS in the environment (default 3) sets how
# many times each program is called; the calls of ours and of the reference
# alternate, and the table shows the median of the per-call medians.
#
# A missed target is reported, not failed: the script exits 0 then. It exits
# non-zero when a program is missing or fails.

set -euo pipefail

BUILD=${1:-build}
REPEAT=${2:-9}
ROUNDS=${ROUNDS:-3}
BIN=$BUILD/bench
TIME=/usr/bin/time

if ! [[ $REPEAT =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ ]]; then
  echo "compare.sh: REPEAT and ROUNDS must be positive whole numbers" >&2
  exit 2
fi
for tool in velamira-sample velamira-encode bench-giflib bench-jpeg-direct bench-plain-write; do
  if [[ ! -x $BIN/$tool ]]; then
    echo "compare.sh: $BIN/$tool is missing; build it first (cmake --build $BUILD)" >&2
    exit 1
  fi
done
if [[ ! -x $TIME ]]; then
  echo "compare.sh: $TIME is needed for the peak memory" >&2
  exit 1
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SAMPLE=$WORK/sample.ppm
WIDTH=3840
HEIGHT=2160
QUALITY=90

SCRIPT=compare.sh
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

# peak_kb NAME COMMAND...: the program's maximum resident set in KiB.
peak_kb() {
  local name=$1
  shift
  if ! "$TIME" -f %M -o "$WORK/$name.rss" "$@" >/dev/null 2>"$WORK/stderr"; then
    cat "$WORK/stderr" >&2
    fail "failed: $*"
  fi
  tail -n 1 "$WORK/$name.rss"
}

"$BIN/velamira-sample" "$WIDTH" "$HEIGHT" "$SAMPLE" || fail "velamira-sample failed"

PALETTES=(0 1 2 3)
PALETTE_NAMES=("Optimizada" "256 colores" "4 grises" "Monocromo")
PALETTE_TARGETS=(1.5 1.2 1.2 1.2)

ours_gif() {
  for p in "${PALETTES[@]}"; do
    run "gif$p" "$BIN/velamira-encode" gif "$SAMPLE" "$WORK/ours$p.gif" --palette "$p" --repeat "$REPEAT"
  done
}
ref_gif() { run giflib "$BIN/bench-giflib" "$SAMPLE" "$WORK/ref.gif" --repeat "$REPEAT"; }
ours_jpg() { run jpg "$BIN/velamira-encode" jpg "$SAMPLE" "$WORK/ours.jpg" --quality "$QUALITY" --repeat "$REPEAT"; }
ref_jpg() { run jpgref "$BIN/bench-jpeg-direct" "$SAMPLE" "$WORK/ref.jpg" --quality "$QUALITY" --repeat "$REPEAT"; }
ours_bmp() { run bmp "$BIN/velamira-encode" bmp "$SAMPLE" "$WORK/ours.bmp" --repeat "$REPEAT"; }
ref_bmp() { run bmpref "$BIN/bench-plain-write" "$SAMPLE" "$WORK/ref.bmp" --repeat "$REPEAT"; }

# Alternate who goes first, so that a machine slowly warming up or throttling
# does not favour one side.
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    ref_gif; ours_gif
    ours_jpg; ref_jpg
    ref_bmp; ours_bmp
  else
    ours_gif; ref_gif
    ref_jpg; ours_jpg
    ours_bmp; ref_bmp
  fi
done

# Peak memory of one plain GIF write (no --repeat), each palette.
for p in "${PALETTES[@]}"; do
  peak_kb "rss$p" "$BIN/velamira-encode" gif "$SAMPLE" "$WORK/rss$p.gif" --palette "$p" >"$WORK/rss$p.kb"
done
peak_kb rssref "$BIN/bench-giflib" "$SAMPLE" "$WORK/rssref.gif" >"$WORK/rssref.kb"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Capture writers against references, ${WIDTH}x${HEIGHT} synthetic capture"
echo "cpu: ${cpu:-unknown}, $(nproc) cores; $ROUNDS alternating rounds of $REPEAT writes each; medians in ms"
echo

row() { printf '%-24s %-20s %10s %10s %7s %7s  %s\n' "$@"; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "ok" : "over" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

row "case" "reference" "ours" "reference" "ratio" "target" "result"
ref_gif_ms=$(median_of "$WORK/giflib.times")
for i in "${!PALETTES[@]}"; do
  p=${PALETTES[$i]}
  ours_ms=$(median_of "$WORK/gif$p.times")
  r=$(ratio "$ours_ms" "$ref_gif_ms")
  row "GIF $p ${PALETTE_NAMES[$i]}" "giflib quantize+LZW" "$ours_ms" "$ref_gif_ms" "$r" "${PALETTE_TARGETS[$i]}" \
    "$(verdict "$r" "${PALETTE_TARGETS[$i]}")"
done
ours_ms=$(median_of "$WORK/jpg.times")
ref_ms=$(median_of "$WORK/jpgref.times")
r=$(ratio "$ours_ms" "$ref_ms")
row "JPEG q$QUALITY" "libjpeg direct" "$ours_ms" "$ref_ms" "$r" 1.15 "$(verdict "$r" 1.15)"
ours_ms=$(median_of "$WORK/bmp.times")
ref_ms=$(median_of "$WORK/bmpref.times")
r=$(ratio "$ours_ms" "$ref_ms")
row "BMP" "plain write" "$ours_ms" "$ref_ms" "$r" 1.3 "$(verdict "$r" 1.3)"

echo
printf '%-24s %-20s %10s %10s %7s %7s  %s\n' "peak memory (MB)" "reference" "ours" "reference" "ratio" "target" "result"
ref_mb=$(awk -v k="$(cat "$WORK/rssref.kb")" 'BEGIN { printf "%.1f", k / 1024 }')
for i in "${!PALETTES[@]}"; do
  p=${PALETTES[$i]}
  ours_mb=$(awk -v k="$(cat "$WORK/rss$p.kb")" 'BEGIN { printf "%.1f", k / 1024 }')
  row "GIF $p ${PALETTE_NAMES[$i]}" "giflib, max RSS" "$ours_mb" "$ref_mb" "$(ratio "$ours_mb" "$ref_mb")" "150 MB" \
    "$(verdict "$ours_mb" 150)"
done

echo
if cmp -s "$WORK/ours.jpg" "$WORK/ref.jpg"; then
  echo "JPEG output: byte-identical to libjpeg direct ($(stat -c %s "$WORK/ours.jpg") bytes)"
else
  echo "JPEG output: DIFFERENT from libjpeg direct (ours $(stat -c %s "$WORK/ours.jpg") bytes," \
    "reference $(stat -c %s "$WORK/ref.jpg") bytes)"
fi
if cmp -s "$WORK/ours.bmp" "$WORK/ref.bmp"; then
  echo "BMP output: byte-identical to the plain write ($(stat -c %s "$WORK/ours.bmp") bytes)"
else
  echo "BMP output: DIFFERENT from the plain write"
fi
echo "GIF sizes (bytes): giflib $(stat -c %s "$WORK/ref.gif");" \
  "ours $(for p in "${PALETTES[@]}"; do printf '%s=%s ' "$p" "$(stat -c %s "$WORK/ours$p.gif")"; done)"
exit 0
