#!/usr/bin/env bash
# Times our PNG writer side by side with libpng at its default settings on
# the same pixels, in one run, on the 3840x2160 and 1920x1080 synthetic
# captures; compares file sizes with libpng's, with `optipng -o2` (size only)
# and with our JPEG at quality 90; and checks every file we wrote with
# decoders that share no code with ours (netpbm's pngtopnm and PIL) and with
# pngcheck.
#
#   bash bench/png_compare.sh [BUILD_DIR] [REPEAT]
#
# BUILD_DIR defaults to "build", REPEAT (writes per program call, whose median
# the program prints) to 9. ROUNDS in the environment (default 5) sets how
# many times each program is called; ours and libpng alternate who goes first,
# and the table shows the median of the per-call medians with their range.
#
# A missed target is reported, not failed: the script exits 0 then. It exits
# non-zero when a program is missing or fails, or when a file does not decode
# to exactly the pixels it was made from.

set -euo pipefail

BUILD=${1:-build}
REPEAT=${2:-9}
ROUNDS=${ROUNDS:-5}
BIN=$BUILD/bench
PYTHON=${PYTHON:-/usr/bin/python3}
TIME_TARGET=0.5
SIZE_TARGET=1.1

SCRIPT=png_compare.sh
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

if ! [[ $REPEAT =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ ]]; then
  echo "png_compare.sh: REPEAT and ROUNDS must be positive whole numbers" >&2
  exit 2
fi
for tool in velamira-sample velamira-encode bench-libpng; do
  [[ -x $BIN/$tool ]] || fail "$BIN/$tool is missing; build it first (cmake --build $BUILD --target $tool)"
done
for tool in optipng pngcheck pngtopnm; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages optipng, pngcheck, netpbm)"
done
"$PYTHON" -c 'import PIL' 2>/dev/null || fail "$PYTHON cannot import PIL (Debian package python3-pil)"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

range_of() { sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "ok" : "over" }'; }
size_of() { stat -c %s "$1"; }

# same_pixels PNG PPM: both independent decoders give exactly the PPM's pixels.
same_pixels() {
  local png=$1 ppm=$2
  pngcheck -q "$png" >/dev/null || fail "pngcheck rejects $png: $(pngcheck "$png" 2>&1 | head -n 3)"
  pngtopnm "$png" >"$WORK/decoded.ppm" 2>"$WORK/stderr" || fail "pngtopnm cannot read $png: $(cat "$WORK/stderr")"
  cmp -s "$WORK/decoded.ppm" "$ppm" || fail "pngtopnm: $png does not hold the pixels of $ppm"
  "$PYTHON" - "$png" "$ppm" <<'EOF' || fail "PIL: $png does not hold the pixels of $ppm"
import sys
from PIL import Image
png, ppm = sys.argv[1], sys.argv[2]
with open(ppm, "rb") as f:
    data = f.read()
# P6 header: magic, width, height, maxval, each followed by one blank.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
image = Image.open(png)
image.load()
sys.exit(0 if image.mode == "RGB" and image.size == (width, height) and image.tobytes() == pixels else 1)
EOF
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "PNG writer against libpng's defaults (zlib level 6, adaptive filters), synthetic captures"
echo "cpu: ${cpu:-unknown}, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$ROUNDS alternating rounds of $REPEAT writes each; times in ms (median of the per-call medians, range)"
echo

for size in 3840x2160 1920x1080; do
  width=${size%x*}
  height=${size#*x}
  sample=$WORK/$size.ppm
  "$BIN/velamira-sample" "$width" "$height" "$sample" || fail "velamira-sample failed"

  ours() { run "ours$size" "$BIN/velamira-encode" png "$sample" "$WORK/ours$size.png" --repeat "$REPEAT"; }
  ref() { run "ref$size" "$BIN/bench-libpng" "$sample" "$WORK/ref$size.png" --repeat "$REPEAT"; }
  for ((round = 1; round <= ROUNDS; round++)); do
    if ((round % 2)); then ref; ours; else ours; ref; fi
  done

  same_pixels "$WORK/ours$size.png" "$sample"
  same_pixels "$WORK/ref$size.png" "$sample"
  optipng -quiet -o2 -out "$WORK/opt$size.png" "$WORK/ref$size.png" || fail "optipng failed"
  "$BIN/velamira-encode" jpg "$sample" "$WORK/ours$size.jpg" --quality 90 || fail "the JPEG write failed"

  ours_ms=$(median_of "$WORK/ours$size.times")
  ref_ms=$(median_of "$WORK/ref$size.times")
  time_ratio=$(ratio "$ours_ms" "$ref_ms")
  ours_bytes=$(size_of "$WORK/ours$size.png")
  ref_bytes=$(size_of "$WORK/ref$size.png")
  opt_bytes=$(size_of "$WORK/opt$size.png")
  jpg_bytes=$(size_of "$WORK/ours$size.jpg")
  size_ratio=$(ratio "$ours_bytes" "$ref_bytes")

  echo "== $size"
  printf '%-30s %12s %16s %9s %7s  %s\n' "" "ours" "reference" "ratio" "target" "result"
  printf '%-30s %12s %16s %9s %7s  %s\n' "write time vs libpng (ms)" "$ours_ms" "$ref_ms" "$time_ratio" \
    "$TIME_TARGET" "$(verdict "$time_ratio" "$TIME_TARGET")"
  printf '%-30s %12s %16s\n' "  range of per-call medians" "$(range_of "$WORK/ours$size.times")" \
    "$(range_of "$WORK/ref$size.times")"
  printf '%-30s %12s %16s %9s %7s  %s\n' "file size vs libpng (bytes)" "$ours_bytes" "$ref_bytes" "$size_ratio" \
    "$SIZE_TARGET" "$(verdict "$size_ratio" "$SIZE_TARGET")"
  printf '%-30s %12s %16s %9s\n' "file size vs optipng -o2" "$ours_bytes" "$opt_bytes" "$(ratio "$ours_bytes" "$opt_bytes")"
  printf '%-30s %12s %16s %9s\n' "file size vs our JPEG q90" "$ours_bytes" "$jpg_bytes" "$(ratio "$ours_bytes" "$jpg_bytes")"
  echo "decoded by pngtopnm and PIL: the same pixels as the sample (ours and libpng's); pngcheck: ok"
  echo
done
exit 0
