#!/usr/bin/env bash
# Builds the Debian packages velamira and velamira-service from this tree
# into dist/, and checks them with lintian. Installs the packaging tools and
# the build dependencies first when they are missing (apt-get; sudo when not
# root). The build tree, build-deb/, is kept between runs, so a second run
# compiles only what changed.
#
# Usage: scripts/package.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
# apt-get without questions, waiting for another one that holds the lock.
apt_get() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}
updated=0
apt_install() {
  if [ $updated -eq 0 ]; then
    apt_get update -qq
    updated=1
  fi
  apt_get "$@"
}

tools=(dpkg-dev debhelper fakeroot lintian)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_install install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "Installing the build dependencies in debian/control"
  apt_install build-dep -y -qq --no-install-recommends "$root"
fi

# A build tree configured from another checkout cannot be reused.
builddir=$root/build-deb
if [ -f "$builddir/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$builddir/CMakeCache.txt"; then
  echo "build-deb/ belongs to another checkout; starting it over"
  rm -rf "$builddir"
fi

dist=$root/dist
mkdir -p "$dist"
rm -f "$dist"/velamira*.deb "$dist"/velamira_*.buildinfo "$dist"/velamira_*.changes

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
changes=$dist/velamira_${version}_${arch}.changes

# The packages go straight to dist/ (dh_builddeb --destdir), so nothing is
# written beside the checkout; --post-clean leaves the tree as it was.
DH_BUILDDEB_DESTDIR=$dist dpkg-buildpackage -b -us -uc -j2 --post-clean \
  --buildinfo-option=-u"$dist" --buildinfo-file="$dist/velamira_${version}_${arch}.buildinfo" \
  --changes-option=-u"$dist" --changes-file="$changes"

echo
echo "lintian:"
report=$(lintian --info --display-info --pedantic "$changes" 2>&1) || true
echo "${report:-(nothing to report)}"
if grep -Eq '^[EW]: ' <<<"$report"; then
  echo "lintian reports errors or warnings (above)" >&2
  exit 1
fi

echo
echo "Packages in dist/:"
ls -l "$dist"/*.deb
