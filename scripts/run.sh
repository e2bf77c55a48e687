#!/usr/bin/env bash
# Sets up, builds and starts Velamira. On a machine without a desktop (no
# DISPLAY), it starts a virtual X server with a window manager first and says
# how to look at it. The program's web service is the one on 127.0.0.1:8642
# (where it sends uploads and update checks unless built otherwise) only when
# that is our reference service run by this same user; otherwise the
# reference service is started, on a free port if 8642 is taken, for as long
# as the program runs (see scripts/service.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the program needs; a virtual X server only where there is no
# desktop to show it on.
if [ -z "${DISPLAY:-}" ]; then
  bash scripts/setup.sh --display
else
  bash scripts/setup.sh
fi
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVELAMIRA_BUILD_TESTS=OFF -DVELAMIRA_BUILD_BENCH=OFF

xvfb=""
service=""
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
trap cleanup EXIT

# shellcheck source=scripts/service.sh
source scripts/service.sh
if velamira_use_service build; then
  service=$velamira_service_pid
fi

if [ -z "${DISPLAY:-}" ]; then
  display=:47
  echo "No DISPLAY: starting Velamira on a virtual X server ($display)."
  echo "See it with a screenshot of that display, e.g. DISPLAY=$display import -window root shot.png (ImageMagick)."
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
  openbox >/dev/null 2>&1 &
fi
build/src/app/velamira
