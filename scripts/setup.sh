#!/usr/bin/env bash
# Installs the Debian packages that building and testing Velamira need, when
# they are missing. Safe to run again; does nothing when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libjpeg62-turbo-dev   # JPEG output
  libdeflate-dev        # PNG output: the compression
  libpng-dev            # benchmarks only: libpng, the reference for our PNG writer
  pngcheck netpbm python3-pil optipng   # tests and benchmarks: PNG checks, two independent decoders, size reference
  libcurl4-openssl-dev  # the upload and the update check
  libmicrohttpd-dev     # the reference web service
  nginx-light apache2-utils openssl   # tests and figures only: the reverse proxy in front of two services, ab
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libgif-dev            # tests and benchmarks only: an independent GIF decoder and reference encoder
  libjpeg-turbo-progs   # tests only: cjpeg, the reference for our JPEG bytes
  time                  # peak-memory figures in bench/compare.sh
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-qpa-plugins libgl-dev
  libxcb1-dev libxcb-shm0-dev libxcb-shape0-dev libxcb-randr0-dev libxcb-keysyms1-dev libx11-dev libx11-xcb-dev libxtst-dev
  libwayland-dev        # the outputs' scale in a Wayland session
  iproute2              # scripts/service.sh: who listens on the service port (ss)
  xvfb openbox xdotool xclip imagemagick x11-utils x11-xserver-utils fonts-dejavu-core   # tests on a real X server
  trayer desktop-file-utils                                           # tray host, .desktop checks
  sway xwayland pipewire xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk dbus-x11 grim
  qt6-wayland python3-pil   # tests in a headless Wayland session: sway, its portal, grim, a native window
  gnome-shell xdg-desktop-portal-gnome gnome-screenshot libgl1-mesa-dri dconf-service dconf-gsettings-backend   # the same in a headless GNOME Shell: its portal, reference screenshots, software rendering, settings
  dbus-daemon           # a private bus for the tests of the desktop portal's shortcut client
  qt6-translations-l10n # Qt's own dialogs (the folder picker) in Spanish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
