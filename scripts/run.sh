#!/usr/bin/env bash
# Sets up, builds and starts Velamira. On a machine without a desktop (no
# DISPLAY), it starts a virtual X server with a window manager first and says
# how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

if [ -z "${DISPLAY:-}" ]; then
  display=:47
  echo "No DISPLAY: starting Velamira on a virtual X server ($display)."
  echo "See it with: DISPLAY=$display import -window root shot.png"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
  openbox >/dev/null 2>&1 &
fi
build/src/app/velamira
