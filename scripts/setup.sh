#!/usr/bin/env bash
# Installs the Debian packages that are missing for one job, from the lists
# in scripts/deps/. Safe to run again; does nothing when all are present.
#
#   setup.sh             build and run the program (deps/run.txt)
#   setup.sh --display   the same, plus a virtual X server and a window
#                        manager for a machine without a desktop
#   setup.sh --tests     everything the tests and benchmarks use as well
#   setup.sh --list ...  prints the packages those options name, one a
#                        line, and installs nothing
set -euo pipefail
deps="$(dirname "$0")/deps"

lists=("$deps/run.txt")
list_only=""
tests=""
for option in "$@"; do
  case $option in
    --display) lists+=("$deps/display.txt") ;;
    --tests) lists+=("$deps/display.txt" "$deps/test.txt") tests=yes ;;
    --list) list_only=yes ;;
    *)
      echo "usage: $0 [--list] [--display] [--tests]" >&2
      exit 2
      ;;
  esac
done

# One package a line; "#" starts a comment.
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "${lists[@]}" | sort -u)
if [ -n "$list_only" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The tests start the servers they need themselves (nginx on a port of their
# own, among others), so the test set-up keeps packages from starting their
# system services on install, as Debian's policy-rc.d allows, unless the
# machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
if [ -n "$tests" ] && [ ! -e "$policy" ]; then
  trap '$sudo rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# Set by Velamira'"'"'s test set-up while it installs packages.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
fi

$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
