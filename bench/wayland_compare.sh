#!/usr/bin/env bash
# Capture time in a headless Wayland session, side by side in one run, each a
# whole command as a desktop shortcut would run it, rounds in turn with the
# order rotated:
#
#   velamira --capture      the running program captures its hole to a PNG
#                           file (the command returns once the file is written)
#   bench-portal-request    a bare screenshot request to the desktop portal,
#                           whose reply the program's captures wait for
#   grim -g  (sway)         wlroots' own screenshot tool, the same rectangle
#                           to a PNG file
#   gnome-screenshot -f     (GNOME, which has no rectangle tool that asks no
#                           question) the whole screen to a PNG file
#   spectacle -b -n -f -o   (KDE, whose region mode always asks the user for
#                           the rectangle) the whole screen to a PNG file
#
#   bench/wayland_compare.sh BUILD_DIR sway|gnome|kde [ROUNDS] [SCALE]
#
# The sessions are those of the Wayland tests (tests/wayland/sway_session.sh,
# gnome_session.sh, kde_session.sh); SCALE (sway and KDE, default 1) scales
# the output. BUILD_DIR holds a Release build with the benchmarks
# (src/app/velamira, tests/velamira-test-pattern, bench/bench-portal-request).
# Prints each command's median and range in milliseconds, and the program's
# ratios to the others.
# Needs root (the session runs as a user of its own).

set -euo pipefail

BUILD=$(cd "$1" && pwd)
DESKTOP=$2
ROUNDS=${3:-15}
SCALE=${4:-1}
# Read by the session's script, sourced below.
# shellcheck disable=SC2034
SWAY_SCALE=$SCALE KDE_SCALE=$SCALE
HERE=$(cd "$(dirname "$0")" && pwd)
VELAMIRA=$BUILD/src/app/velamira
PATTERN=$BUILD/tests/velamira-test-pattern
for program in "$VELAMIRA" "$PATTERN" "$BUILD/bench/bench-portal-request"; do
  [[ -x $program ]] || { echo "missing: $program" >&2; exit 2; }
done

case $DESKTOP in
  sway)
    # shellcheck source=../tests/wayland/sway_session.sh
    . "$HERE/../tests/wayland/sway_session.sh"
    REFERENCE=grim ;;
  gnome)
    fail() { echo "FAIL: $*" >&2; exit 1; }
    # The GNOME session's virtual monitor has no scale of its own.
    [[ $SCALE == 1 ]] || fail "GNOME's session here runs at scale 1 only"
    # shellcheck source=../tests/wayland/gnome_session.sh
    . "$HERE/../tests/wayland/gnome_session.sh"
    gnome_session_prepare
    trap gnome_session_stop EXIT
    cp "$VELAMIRA" "$WORK/velamira"
    # The command starts the program that lies beside it.
    cp "$(dirname "$VELAMIRA")/velamira-app" "$WORK/velamira-app"
    cp "$PATTERN" "$WORK/pattern"
    chmod 755 "$WORK/velamira" "$WORK/velamira-app" "$WORK/pattern"
    gnome_session_start || fail "$GNOME_SESSION_ERROR"
    gnome_session_screenshot_permission yes || fail "could not store the screenshot permission"
    wait_for() { local seconds=$1; shift 2; session_wait "$seconds" "$@"; }
    as_user env QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$WORK/pattern" >"$RT/pattern.log" 2>&1 &
    sleep 2
    REFERENCE=gnome-screenshot ;;
  kde)
    fail() {
      echo "FAIL: $*" >&2
      session_logs 20
      exit 1
    }
    # shellcheck source=../tests/wayland/kde_session.sh
    . "$HERE/../tests/wayland/kde_session.sh"
    kde_session_prepare
    trap kde_session_stop EXIT
    cp "$VELAMIRA" "$WORK/velamira"
    # The command starts the program that lies beside it.
    cp "$(dirname "$VELAMIRA")/velamira-app" "$WORK/velamira-app"
    cp "$PATTERN" "$WORK/pattern"
    chmod 755 "$WORK/velamira" "$WORK/velamira-app" "$WORK/pattern"
    kde_session_start || fail "$KDE_SESSION_ERROR"
    wait_for() { local seconds=$1; shift 2; session_wait "$seconds" "$@"; }
    as_user env QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$WORK/pattern" >"$RT/pattern.log" 2>&1 &
    # A native Wayland window is on no X11 list: KWin's own says when it is up.
    pattern_shown() {
      kwin_script windows <<<'const c = workspace.clientList(); for (let i = 0; i < c.length; ++i) print(c[i].caption);' |
        grep -q -x Patron
    }
    wait_for 30 "the pattern window" pattern_shown || fail "the pattern window did not appear"
    REFERENCE=spectacle ;;
  *) echo "usage: $0 BUILD_DIR sway|gnome|kde [ROUNDS] [SCALE]" >&2; exit 2 ;;
esac
# shellcheck source=../tests/wayland/program.sh
. "$HERE/../tests/wayland/program.sh"
cp "$BUILD/bench/bench-portal-request" "$WORK/portal-request"
chmod 755 "$WORK/portal-request"

CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES" "$WORK/reference" "$HOME_DIR/.config/Tessaluna"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" PNG
chown -R "$WL_UID:$WL_GID" "$HOME_DIR" "$WORK/reference"
as_user "$WORK/velamira" >>"$RT/velamira.log" 2>&1 &
wait_for 30 "the frame" bash -c "as_user xdotool search --onlyvisible --name '^Velamira \\('" ||
  fail "the frame did not appear"
sleep 1
FRAME=$(as_user xdotool search --onlyvisible --name '^Velamira \(' | head -n 1)
read -r WX WY WW WH < <(window_geometry "$FRAME")
# The hole in the output's pixels, as grim takes it.
read -r HX HY HW HH < <(awk -v s="$SCALE" -v x=$((WX + 4)) -v y=$((WY + 64)) -v w=$((WW - 8)) -v h=$((WH - 68)) '
  function e(v) { return int(v * s + 0.5) } BEGIN { print e(x), e(y), e(x + w) - e(x), e(y + h) - e(y) }')

# The rounds run as the session's user, timed there: no setpriv in the times.
cat >"$WORK/rounds.sh" <<ROUNDS
set -euo pipefail
now() { echo "\${EPOCHREALTIME/./}"; }
run() {
  local t0 t1
  case \$1 in
    velamira)
      t0=\$(now); "$WORK/velamira" --capture >/dev/null; t1=\$(now)
      # The dialog after a capture is closed outside the timing.
      until xdotool search --onlyvisible --name '^Velamira\$' >/dev/null 2>&1; do sleep 0.05; done
      xdotool windowactivate --sync "\$(xdotool search --onlyvisible --name '^Velamira\$' | head -n 1)" key Escape
      while xdotool search --onlyvisible --name '^Velamira\$' >/dev/null 2>&1; do sleep 0.05; done
      rm -f "$CAPTURES"/* ;;
    grim)
      t0=\$(now); grim -t png -g "$HX,$HY ${HW}x$HH" "$WORK/reference/shot.png"; t1=\$(now)
      rm -f "$WORK/reference/shot.png" ;;
    gnome-screenshot)
      t0=\$(now); gnome-screenshot -f "$WORK/reference/shot.png"; t1=\$(now)
      rm -f "$WORK/reference/shot.png" ;;
    spectacle)
      t0=\$(now); spectacle -b -n -f -o "$WORK/reference/shot.png" >/dev/null 2>&1; t1=\$(now)
      [[ -s "$WORK/reference/shot.png" ]] || { echo "spectacle wrote no picture" >&2; exit 1; }
      rm -f "$WORK/reference/shot.png" ;;
    portal)
      t0=\$(now); "$WORK/portal-request"; t1=\$(now) ;;
  esac
  echo "\$1 \$(( (t1 - t0) ))"
  sleep 0.3
}
order=(velamira $REFERENCE portal)
for ((round = 0; round < $ROUNDS; round++)); do
  for ((i = 0; i < 3; i++)); do run "\${order[(i + round) % 3]}"; done
done
ROUNDS
chmod 644 "$WORK/rounds.sh"
as_user bash "$WORK/rounds.sh" >"$WORK/times.txt" || fail "a round failed"

/usr/bin/python3 - "$WORK/times.txt" "$DESKTOP" "$HW" "$HH" "$SCALE" "$REFERENCE" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, micros = line.split()
    times.setdefault(name, []).append(int(micros) / 1000)
desktop, width, height, scale, reference = sys.argv[2:7]
print(f"{desktop}: hole {width}x{height} output pixels, scale {scale}, {len(times['velamira'])} rounds")
median = {name: statistics.median(values) for name, values in times.items()}
for name in ("velamira", "portal", reference):
    v = times[name]
    print(f"  {name:16s} median {median[name]:7.1f} ms  range {min(v):6.1f}-{max(v):6.1f}")
per_round = sorted(a / b for a, b in zip(times["velamira"], times["portal"]))
print(f"  velamira/portal  {median['velamira'] / median['portal']:.2f} (per round {per_round[0]:.2f}-{per_round[-1]:.2f})")
print(f"  velamira/{reference} {median['velamira'] / median[reference]:.2f}")
PY
