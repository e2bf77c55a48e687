#!/usr/bin/env bash
# Sets up, builds and starts Velamira. On a machine without a desktop (no
# DISPLAY), it starts a virtual X server with a window manager first and says
# how to look at it. When no web service answers on 127.0.0.1:8642 (where the
# program sends uploads and update checks unless built otherwise), it starts
# the reference service there for as long as the program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

xvfb=""
service=""
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
trap cleanup EXIT

service_address=127.0.0.1
service_port=8642
if (exec 3<>"/dev/tcp/$service_address/$service_port") 2>/dev/null; then
  echo "Something already listens on $service_address:$service_port; the program will use it as its web service."
else
  service_data="${XDG_DATA_HOME:-$HOME/.local/share}/velamira-service"
  mkdir -p "$service_data"
  build/tools/service/velamira-service --address "$service_address" --port "$service_port" \
    --data "$service_data" >>"$service_data/service.log" 2>&1 &
  service=$!
  # It prints its "listening" line once bound; wait for the port to answer.
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/$service_address/$service_port") 2>/dev/null; then break; fi
    if ! kill -0 "$service" 2>/dev/null; then
      echo "The web service did not start; see $service_data/service.log" >&2
      service=""
      break
    fi
    sleep 0.1
  done
  if [ -n "$service" ]; then
    echo "Web service on http://$service_address:$service_port/ (images and log in $service_data)."
  fi
fi

if [ -z "${DISPLAY:-}" ]; then
  display=:47
  echo "No DISPLAY: starting Velamira on a virtual X server ($display)."
  echo "See it with: DISPLAY=$display import -window root shot.png"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
  openbox >/dev/null 2>&1 &
fi
build/src/app/velamira
