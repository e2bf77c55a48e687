#!/usr/bin/env bash
# Sets up, builds and starts Velamira. Until the capture window exists, this
# shows the writers at work: a screenshot-like picture is written the way a
# capture is, as GIF with each palette, as JPEG and as BMP.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

out=${VELAMIRA_DEMO_DIR:-"$PWD/demo-output"}
mkdir -p "$out"
build/bench/velamira-sample 1920 1080 "$out/screenshot.ppm"
names=("Optimizada" "256 colores" "4 grises" "Monocromo")
for i in 0 1 2 3; do
  build/bench/velamira-encode gif "$out/screenshot.ppm" "$out/captura-paleta$i.gif" --palette "$i"
  printf '%-28s %-12s %10d bytes\n' "captura-paleta$i.gif" "${names[$i]}" "$(stat -c %s "$out/captura-paleta$i.gif")"
done
build/bench/velamira-encode jpg "$out/screenshot.ppm" "$out/captura.jpg" --quality 90
printf '%-28s %-12s %10d bytes\n' "captura.jpg" "calidad 90" "$(stat -c %s "$out/captura.jpg")"
build/bench/velamira-encode bmp "$out/screenshot.ppm" "$out/captura.bmp"
printf '%-28s %-12s %10d bytes\n' "captura.bmp" "" "$(stat -c %s "$out/captura.bmp")"
echo "Written to $out"
