#!/usr/bin/env bash
# What `bash scripts/run.sh` installs lands on the desktop of everyone who
# only wants to try the program. Its list (scripts/setup.sh --list, with the
# virtual X server it adds on a machine without a display) must hold no
# package that only the tests use: no second desktop or compositor, no test
# framework, no web server, no reference encoder or screen grabber, no tool
# that drives windows. And it must still hold everything the Debian package
# builds with, or the start command would fail to build.
#
# Usage: check_run_packages.sh SOURCE_DIR
set -uo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velamira-setup.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# pattern (an extended regular expression for the whole name) | why it is a
# test tool
test_only=(
  'sway|weston|gnome-shell|mutter|kwin.*|xwayland|labwc|cage|plasma-workspace|a compositor or desktop the Wayland tests run'
  'xdg-desktop-portal.*|the portals of the desktops the tests run (the user'"'"'s desktop brings its own)'
  'googletest|libgtest-dev|libgmock-dev|libbenchmark-dev|catch2|python3-pytest|a test or benchmark framework'
  'nginx.*|apache2.*|lighttpd|a web server'
  'libgif-dev|giflib-tools|libpng-dev|libjpeg-turbo-progs|optipng|pngcheck|netpbm|imagemagick.*|python3-pil|ffmpeg|a reference encoder or decoder'
  'grim|gnome-screenshot|scrot|a reference screen grabber'
  'xdotool|xclip|trayer|x11-utils|x11-xserver-utils|dbus-x11|pipewire|a tool that drives or inspects the test desktop'
  'apache2-utils|time|valgrind|linux-perf|hyperfine|a load or timing tool'
)

# Prints one line for each package of LIST that is a test tool.
test_tools_in() {
  local row package
  while read -r package; do
    for row in "${test_only[@]}"; do
      if [[ $package =~ ^(${row%|*})$ ]]; then echo "$package: ${row##*|}"; fi
    done
  done <"$1"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! bash "$source_dir/scripts/setup.sh" --list --display >"$work/run" 2>"$work/err"; then
  cat "$work/err" >&2
  echo "FAIL: scripts/setup.sh --list did not answer" >&2
  exit 1
fi
[ -s "$work/run" ] || fail "the start command's list is empty"
found=$(test_tools_in "$work/run")
if [ -n "$found" ]; then
  fail "the start command installs packages that only the tests use:"
  echo "$found" >&2
fi

# The check itself must catch a test tool.
printf '%s\n' qt6-base-dev sway libgtest-dev nginx-light >"$work/bad"
found=$(test_tools_in "$work/bad")
[ "$(wc -l <<<"$found")" -eq 3 ] || fail "a list with sway, libgtest-dev and nginx-light was not caught whole: '$found'"

# Everything the package builds with, so that run.sh builds where the
# package does.
control=$source_dir/debian/control
if [ -f "$control" ]; then
  sed -n '/^Build-Depends:/,/^[^ ]/p' "$control" | sed -e '1s/^Build-Depends://' -e '/^[^ ]/d' | tr ',' '\n' |
    sed -e 's/[[:space:]]//g' -e 's/(.*//' -e 's/:.*//' -e 's/|.*//' -e '/^$/d' -e '/^debhelper-compat$/d' |
    sort -u >"$work/build-depends"
  [ -s "$work/build-depends" ] || fail "no Build-Depends read from debian/control"
  missing=$(comm -23 "$work/build-depends" <(sort -u "$work/run"))
  [ -z "$missing" ] || fail "the package builds with what the start command does not install: $missing"
else
  fail "debian/control is missing"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the start command installs $(wc -l <"$work/run") packages, none of them a test tool"
