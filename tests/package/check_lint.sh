#!/usr/bin/env bash
# Checks the built packages without installing them: lintian finds no error
# or warning (overrides in debian/*.lintian-overrides carry their reasons),
# no package needed only by the tests or benchmarks is among their
# dependencies while what the program loads at run time is, the manual
# pages format without warnings, and the service's unit keeps its sandbox.
#
# Usage: check_lint.sh DIST_DIR
set -uo pipefail

dist=${1:?usage: check_lint.sh DIST_DIR}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in lintian dpkg-deb man systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
shopt -s nullglob
app_debs=("$dist"/velamira_*.deb)
service_debs=("$dist"/velamira-service_*.deb)
if [ ${#app_debs[@]} -ne 1 ] || [ ${#service_debs[@]} -ne 1 ]; then
  echo "FAIL: expected one velamira and one velamira-service package in $dist; run scripts/package.sh" >&2
  exit 1
fi
app_deb=${app_debs[0]} service_deb=${service_debs[0]}

work=$(mktemp -d "${TMPDIR:-/tmp}/velamira-lint.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# lintian: errors and warnings fail; infos, pedantic notes and overridden
# tags do not.
report=$(lintian --info "$app_deb" "$service_deb" 2>&1)
echo "lintian: ${report:-(nothing to report)}"
if grep -Eq '^[EW]: ' <<<"$report"; then
  fail "lintian reports errors or warnings"
fi

# Dependencies: names from Depends, Pre-Depends and Recommends, without
# versions and alternatives' bars.
dependency_names() {
  dpkg-deb -f "$1" Pre-Depends Depends Recommends |
    sed 's/^[A-Za-z-]*: //' | tr ',|' '\n\n' | sed 's/(.*)//; s/\[.*\]//; s/:any//' | awk 'NF {print $1}' | sort -u
}
# What only the tests and benchmarks use (see the test set-up), and any
# development or debug package.
test_only='^(xvfb|openbox|xdotool|xclip|x11-utils|x11-xserver-utils|imagemagick.*|graphicsmagick.*|googletest|libgtest.*|libgmock.*|libbenchmark.*|sway|swaybg|gnome-shell.*|gnome-screenshot|nginx.*|apache2-utils|grim|trayer|libgif.*|libpng-dev|pngcheck|netpbm|optipng|python3-pil|libjpeg-turbo-progs|dbus-x11|dbus-daemon|xwayland|pipewire|time|strace|lintian|debhelper|cmake|ninja-build|g\+\+|pkg-config|.*-dev|.*-dbg|.*-dbgsym)$'
for deb in "$app_deb" "$service_deb"; do
  names=$(dependency_names "$deb")
  [ -n "$names" ] || fail "$(basename "$deb") declares no dependencies at all"
  bad=$(grep -E "$test_only" <<<"$names")
  [ -z "$bad" ] || fail "$(basename "$deb") depends on packages only the tests need: $(echo $bad)"
done
# What shlibs cannot see: Qt's X11 platform plugin is loaded at run time,
# and the service's user is made with adduser.
app_depends=$(dpkg-deb -f "$app_deb" Depends)
grep -Eq '(^|, )qt6-qpa-plugins( |,|$)' <<<"$app_depends" ||
  fail "velamira does not depend on qt6-qpa-plugins (the xcb platform plugin): $app_depends"
grep -Eq '(^|, )libqt6svg6( |,|$)' <<<"$app_depends" ||
  fail "velamira does not depend on libqt6svg6 (the SVG icon and image plugins): $app_depends"
grep -Eq '(^|, )adduser( |,|$)' <<<"$(dpkg-deb -f "$service_deb" Depends)" ||
  fail "velamira-service does not depend on adduser, which its postinst runs"

# The manual pages, as man formats them for a reader.
for deb in "$app_deb" "$service_deb"; do dpkg-deb -x "$deb" "$work/root"; done
pages=$(cd "$work/root" && find usr/share/man -type f -name '*.gz' | sort)
expected_pages=$'usr/share/man/es/man1/velamira.1.gz\nusr/share/man/man1/velamira.1.gz\nusr/share/man/man8/velamira-service.8.gz'
[ "$pages" = "$expected_pages" ] || fail "manual pages differ: expected $(echo $expected_pages), got $(echo $pages)"
for page in $pages; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$work/root/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
for link in usr/share/man/man1/velamira-app.1.gz usr/share/man/es/man1/velamira-app.1.gz; do
  [ "$(readlink "$work/root/$link")" = velamira.1.gz ] || fail "$link does not lead to velamira(1)"
done

# The unit's sandbox, as systemd rates it (0 best, 10 worst): above 2.0
# means a protection was dropped.
unit=$work/root/lib/systemd/system/velamira-service.service
if [ -f "$unit" ]; then
  systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security.txt" 2>&1 ||
    fail "the unit's exposure is above 2.0: $(grep -a 'Overall exposure' "$work/security.txt")"
  grep -a 'Overall exposure' "$work/security.txt"
else
  fail "velamira-service carries no lib/systemd/system/velamira-service.service"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages checked: lintian, dependencies, manual pages, unit sandbox"
