#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and checks what a desktop needs:
# every file in its place and nothing else, icons that are valid PNGs of the
# size their folder names, and a desktop entry that validates and points at
# the installed program and icon.
#
# Usage: check_install.sh CMAKE BUILD_DIR BINDIR DATADIR IDENTIFY DESKTOP_FILE_VALIDATE
set -uo pipefail

cmake=$1 build=$2 bindir=$3 datadir=$4 identify=$5 validate=$6
sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d "${TMPDIR:-/tmp}/velamira-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install did not succeed" >&2
  exit 1
fi

# The whole set, so that a missing file and a stray one (a static library, a
# test program) both show.
expected=(
  "$bindir/velamira"
  "$bindir/velamira-app"
  "$bindir/velamira-service"
  "$datadir/applications/velamira.desktop"
  "$datadir/icons/hicolor/scalable/apps/velamira.svg"
  "$datadir/metainfo/example.tessaluna.velamira.metainfo.xml"
)
for s in "${sizes[@]}"; do expected+=("$datadir/icons/hicolor/${s}x${s}/apps/velamira.png"); done
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$want" != "$have" ]; then
  fail "installed files differ from the expected set (< missing, > unexpected):"
  diff <(echo "$want") <(echo "$have") | grep '^[<>]' >&2
fi

for program in velamira velamira-app velamira-service; do
  exe=$prefix/$bindir/$program
  [ -f "$exe" ] && [ -x "$exe" ] || fail "$bindir/$program is not an executable file"
done

svg=$prefix/$datadir/icons/hicolor/scalable/apps/velamira.svg
grep -q '<svg' "$svg" 2>/dev/null || fail "the scalable icon is not an SVG picture"

# Each PNG: decodes without warnings, is square at its folder's size, and has
# both see-through and fully painted pixels (a blank or opaque render fails).
for s in "${sizes[@]}"; do
  png=$prefix/$datadir/icons/hicolor/${s}x${s}/apps/velamira.png
  [ -f "$png" ] || continue
  got=$("$identify" -regard-warnings -format '%m %w %h %[opaque] %[fx:maxima.a>0.99]' "$png" 2>&1)
  [ "$got" = "PNG $s $s false 1" ] || fail "${s}x${s} icon: expected 'PNG $s $s false 1' (format, width, height, opaque, painted), got '$got'"
done

entry=$prefix/$datadir/applications/velamira.desktop
if [ -f "$entry" ]; then
  # Errors and warnings fail; hints (advice) do not.
  report=$("$validate" "$entry" 2>&1)
  status=$?
  if [ $status -ne 0 ] || grep -Eq ': (error|warning):' <<<"$report"; then
    fail "desktop-file-validate rejects the desktop entry:"
    echo "$report" >&2
  fi

  key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
  exec_line=$(key Exec)
  program=${exec_line%% *}
  [ -n "$program" ] && [ -x "$prefix/$bindir/$program" ] ||
    fail "Exec=$exec_line does not start the installed program $bindir/velamira"
  icon=$(key Icon)
  [ -n "$icon" ] && [ -f "$prefix/$datadir/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon names no installed icon"
fi

# The software centre's description names the installed desktop entry and
# was filled in at configure time (no @VARIABLE@ left over).
metainfo=$prefix/$datadir/metainfo/example.tessaluna.velamira.metainfo.xml
if [ -f "$metainfo" ]; then
  grep -q '<launchable type="desktop-id">velamira.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch velamira.desktop"
  ! grep -q '@[A-Z_]*@' "$metainfo" || fail "the metainfo holds unreplaced @VARIABLES@"
  grep -Eq '<image type="source"[^>]*>https?://[^<]+/screenshots/velamira-marco\.png</image>' "$metainfo" ||
    fail "the metainfo's screenshot is not the web site's velamira-marco.png"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed and checked: ${#expected[@]} files"
