#!/usr/bin/env bash
# How long after its start the program holds CTRL+F12 in a KDE Plasma
# session: from launching `velamira` to the desktop portal's answer to the
# program's CreateSession that lists the shortcut (Plasma 5.27 binds it
# there), over several starts in one headless session
# (tests/wayland/kde_session.sh; KDE_SCALE scales the output).
#
#   bench/kde_shortcut_time.sh BUILD_DIR [STARTS]
#
# STARTS (default 6) starts, one after the other, each ended by SIGTERM once
# its frame is up. The first start of a fresh home also has the bus start
# the global shortcuts daemon and write the desktop's first entry for the
# program, so it is shown apart from the others. The launch time is taken by
# the session user's own shell just before it execs the command (no setpriv
# in the time); the answer's time is dbus-monitor's stamp on the signal.
# Prints each start's time in milliseconds, and the median and range of the
# later starts and of all of them.
# Needs root (the session runs as a user of its own).

set -euo pipefail

BUILD=$(cd "$1" && pwd)
STARTS=${2:-6}
HERE=$(cd "$(dirname "$0")" && pwd)
VELAMIRA=$BUILD/src/app/velamira
[[ -x $VELAMIRA && -x $BUILD/src/app/velamira-app ]] || { echo "missing: $VELAMIRA or velamira-app beside it" >&2; exit 2; }
((STARTS >= 2)) || { echo "usage: $0 BUILD_DIR [STARTS >= 2]" >&2; exit 2; }

fail() {
  echo "FAIL: $*" >&2
  session_logs 20
  exit 1
}

# shellcheck source=../tests/wayland/kde_session.sh
. "$HERE/../tests/wayland/kde_session.sh"
# shellcheck source=../tests/wayland/program.sh
. "$HERE/../tests/wayland/program.sh"
kde_session_prepare
trap kde_session_stop EXIT
cp "$VELAMIRA" "$WORK/velamira"
# The command starts the program that lies beside it.
cp "$BUILD/src/app/velamira-app" "$WORK/velamira-app"
chmod 755 "$WORK/velamira" "$WORK/velamira-app"
CAPTURES="$HOME_DIR/Pictures/Capturas Velamira"
mkdir -p "$CAPTURES"
program_settings "$HOME_DIR/.config/Tessaluna/Velamira.conf" "$CAPTURES" PNG
chown -R "$WL_UID:$WL_GID" "$HOME_DIR"

kde_session_start || fail "$KDE_SESSION_ERROR"
MONITOR=$RT/dbus-monitor.log
as_user dbus-monitor "interface='org.freedesktop.portal.GlobalShortcuts'" \
  "type='signal',interface='org.freedesktop.portal.Request',member='Response'" >"$MONITOR" 2>&1 &
session_wait 10 grep -q NameAcquired "$MONITOR" || fail "dbus-monitor did not start"

# Answers to CreateSession carry the session's handle; the call itself only
# its token.
answers() { grep -c '"session_handle"' "$MONITOR" || true; }
frame_shown() { as_user xdotool search --onlyvisible --name '^Velamira \(' >/dev/null; }
program_pids() { pgrep -u "$WL_UID" -f "^$WORK/velamira(-app)?\$" || true; }

for ((start = 1; start <= STARTS; start++)); do
  before=$(answers)
  # Expanded by the user's shell, at the launch.
  # shellcheck disable=SC2016
  as_user bash -c 'echo "$EPOCHREALTIME" >"$1"; exec "$2"' launch "$WORK/launch-$start" "$WORK/velamira" \
    >>"$RT/velamira.log" 2>&1 &
  session_wait 30 bash -c "(( \$(grep -c '\"session_handle\"' '$MONITOR' || true) > $before ))" ||
    fail "start $start: no answer to CreateSession"
  session_wait 30 frame_shown || fail "start $start: the frame did not appear"
  pids=$(program_pids)
  [[ -n $pids ]] || fail "start $start: the program is not running"
  # shellcheck disable=SC2086 # PIDs, one a word
  kill $pids
  session_wait 10 bash -c "! pgrep -u '$WL_UID' -f '^$WORK/velamira(-app)?\$'" || fail "start $start: the program did not end"
  session_wait 10 bash -c "! as_user xdotool search --onlyvisible --name '^Velamira'" ||
    fail "start $start: the program's windows stay"
  # The portal closes the session it held for the program.
  sleep 1
done

/usr/bin/python3 - "$MONITOR" "$WORK" "$STARTS" <<'PY'
import re, statistics, sys
monitor, work, starts = sys.argv[1], sys.argv[2], int(sys.argv[3])
# dbus-monitor: a header line per message at the margin, its body indented.
messages, current = [], None
for line in open(monitor):
    if line and not line[0].isspace():
        current = {"head": line, "body": []}
        messages.append(current)
    elif current is not None:
        current["body"].append(line)
answers = []
for m in messages:
    body = "".join(m["body"])
    if "member=Response" in m["head"] and '"session_handle"' in body:
        answers.append((float(re.search(r"time=([0-9.]+)", m["head"]).group(1)), '"capturar"' in body and '"Ctrl+F12"' in body, body))
if len(answers) != starts:
    sys.exit(f"{len(answers)} answers to CreateSession for {starts} starts")
times = []
for n, (stamp, lists, body) in enumerate(answers, 1):
    launched = float(open(f"{work}/launch-{n}").read())
    if not lists:
        sys.exit(f"start {n}: the answer does not list the shortcut:\n{body}")
    times.append((stamp - launched) * 1000)
print(f"launch to CreateSession's answer listing CTRL+F12, {starts} starts (ms)")
print("  each:  " + " ".join(f"{t:.0f}" for t in times))
later = times[1:]
print(f"  first start (fresh home)  {times[0]:7.1f}")
print(f"  starts 2-{starts}  median {statistics.median(later):7.1f}  range {min(later):.1f}-{max(later):.1f}")
print(f"  all starts  median {statistics.median(times):7.1f}  range {min(times):.1f}-{max(times):.1f}")
PY
