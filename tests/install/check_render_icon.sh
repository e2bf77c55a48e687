#!/usr/bin/env bash
# The icon renderer runs inside the build: a bad input must stop the build
# rather than ship a blank or partial icon set. Every refused call says why
# and leaves no output behind, not even the files for the sizes that came
# before the bad one.
#
# Usage: check_render_icon.sh RENDER_ICON IDENTIFY
set -uo pipefail

tool=$1 identify=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/velamira-render.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

good=$work/good.svg
cat >"$good" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00f"/></svg>
SVG
printf 'not a picture\n' >"$work/bad.svg"
out=$work/out.png
first=$work/first.png

failures=0
# name | arguments after the tool (OUT stands for the output file)
cases=(
  "missing SVG file|$work/none.svg 16 OUT"
  "text that is no SVG|$work/bad.svg 16 OUT"
  "size zero|$good 0 OUT"
  "size not a number|$good big OUT"
  "size too large|$good 100000 OUT"
  "size without output|$good 16"
  "bad size after a good one|$good 16 $first -3 OUT"
  "unwritable output|$good 16 $work/no/such/folder/x.png"
)
for row in "${cases[@]}"; do
  name=${row%%|*}
  read -r -a args <<<"${row#*|}"
  args=("${args[@]/#OUT/$out}")
  rm -f "$out" "$first"
  "$tool" "${args[@]}" >/dev/null 2>"$work/err"
  status=$?
  # A refusal is the tool's own: a message and a plain exit status. A crash
  # or a sanitizer report is no refusal.
  if [ $status -eq 0 ]; then
    echo "FAIL: $name: accepted" >&2
    failures=$((failures + 1))
  elif [ $status -ge 128 ] || ! grep -q 'velamira-render-icon' "$work/err" || grep -q 'Sanitizer' "$work/err"; then
    echo "FAIL: $name: exit status $status without a message of its own:" >&2
    cat "$work/err" >&2
    failures=$((failures + 1))
  elif [ -e "$out" ] || [ -e "$first" ]; then
    echo "FAIL: $name: left an output file" >&2
    failures=$((failures + 1))
  fi
done

# A picture that is not square is centred, whole, in the square.
cat >"$work/wide.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10"><rect width="20" height="10" fill="#f00"/></svg>
SVG
if "$tool" "$work/wide.svg" 32 "$out" 2>/dev/null; then
  got=$("$identify" -format '%w %h %[fx:p{16,4}.a] %[fx:p{16,16}.a] %[fx:p{16,27}.a] %[fx:p{0,16}.a] %[fx:p{31,16}.a]' "$out")
  [ "$got" = "32 32 0 1 0 1 1" ] ||
    { echo "FAIL: wide picture: expected '32 32 0 1 0 1 1' (size, alpha above/middle/below/left/right), got '$got'" >&2
      failures=$((failures + 1)); }
else
  echo "FAIL: a valid wide picture was refused" >&2
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "all cases refused cleanly"
