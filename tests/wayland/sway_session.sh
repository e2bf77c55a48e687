# A headless sway session with Xwayland, PipeWire and the desktop portal
# (xdg-desktop-portal with its wlroots backend), run as an unprivileged user
# of its own because sway refuses to run as root. Sourced by the Wayland
# session test and benchmark, which set beforehand:
#
#   VELAMIRA  the program, copied where the session's user can run it
#   PATTERN   a native window of known colours, started over the whole output
#   SWAY_SCALE  the output's scale (1 when unset)
#   SWAY_SECOND_SCALE  when set, a second output of this scale, laid out
#               at the right of the first (both 1280x800 in layout units),
#               with a pattern window of its own
#
#   SWAY_SCREENCAST  when set, screen sharing as a recording needs it: the
#               wlroots portal shares HEADLESS-1 without asking (its chooser
#               set to none), and WirePlumber links the streams
#
# Sets WORK (the session's folder, removed at exit), RT (its runtime folder),
# HOME_DIR, ENV_FILE, X_DISPLAY and WL_UID, and defines as_user, wait_for,
# fail and skip. Exits 77 (skipped) when not run as root, or when this
# machine cannot start a headless sway at all. SCREENSHOT_ON_FAILURE=FILE
# keeps a grim screenshot of a failure there.

SWAY_SCALE=${SWAY_SCALE:-1}
# The output's size in its own pixels, laid out as 1280x800 at any scale.
OUTPUT_WIDTH=$(awk -v s="$SWAY_SCALE" 'BEGIN { printf "%d", 1280 * s + 0.5 }')
OUTPUT_HEIGHT=$(awk -v s="$SWAY_SCALE" 'BEGIN { printf "%d", 800 * s + 0.5 }')
SKIP=77
USER_NAME=velamira-wl

fail() {
  echo "FAIL: $*" >&2
  # What the screen showed, for whoever reads the failure.
  if [[ -n ${SCREENSHOT_ON_FAILURE:-} && -n ${ENV_FILE:-} ]]; then
    as_user grim "$RT/failure.png" 2>/dev/null && cp "$RT/failure.png" "$SCREENSHOT_ON_FAILURE" || true
  fi
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit $SKIP
}

[[ $(id -u) -eq 0 ]] || skip "running the session as a user of its own needs root"
for tool in sway Xwayland pipewire grim dbus-daemon setpriv xdotool xwininfo swaymsg /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs it)"
done
if [[ -n ${SWAY_SCREENCAST:-} ]]; then
  command -v wireplumber >/dev/null || fail "wireplumber is missing (scripts/setup.sh --tests installs it)"
fi
for program in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
  [[ -x $program ]] || fail "$program is missing (scripts/setup.sh --tests installs it)"
done

if ! id -u "$USER_NAME" >/dev/null 2>&1; then
  useradd --system --user-group --create-home --home-dir "/var/lib/$USER_NAME" --shell /usr/sbin/nologin "$USER_NAME"
fi
WL_UID=$(id -u "$USER_NAME")
WL_GID=$(id -g "$USER_NAME")

# Everything of the session lives in one folder the user owns; the runtime
# folder's path is short, for the sockets in it.
WORK=$(mktemp -d /tmp/vwl.XXXXXX)
RT=$WORK/rt
HOME_DIR=$WORK/home
TAG="VELAMIRA_WAYLAND_TEST=$$"
mkdir -p "$RT" "$HOME_DIR/.config/sway" "$HOME_DIR/.config/Tessaluna" "$HOME_DIR/Pictures"
cp "$VELAMIRA" "$WORK/velamira"
# The command starts the program that lies beside it.
cp "$(dirname "$VELAMIRA")/velamira-app" "$WORK/velamira-app"
cp "$PATTERN" "$WORK/pattern"
chmod 755 "$WORK" "$WORK/velamira" "$WORK/velamira-app" "$WORK/pattern"
cat >"$HOME_DIR/.config/sway/config" <<EOF
output HEADLESS-1 mode ${OUTPUT_WIDTH}x${OUTPUT_HEIGHT} position 0 0 scale $SWAY_SCALE
$(if [[ -n ${SWAY_SECOND_SCALE:-} ]]; then
  echo "output HEADLESS-2 mode $(awk -v s="$SWAY_SECOND_SCALE" 'BEGIN { printf "%dx%d", 1280 * s + 0.5, 800 * s + 0.5 }') position 1280 0 scale $SWAY_SECOND_SCALE"
fi)
xwayland enable
default_border none
default_floating_border none
focus_follows_mouse no
EOF
if [[ -n ${SWAY_SCREENCAST:-} ]]; then
  mkdir -p "$HOME_DIR/.config/xdg-desktop-portal-wlr"
  cat >"$HOME_DIR/.config/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
output_name=HEADLESS-1
chooser_type=none
EOF
fi
# A private bus without any services to start: a session with no portal.
cat >"$WORK/empty-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$RT/empty-bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
chown -R "$WL_UID:$WL_GID" "$WORK"
chmod 700 "$RT"

# Runs a command as the session's user, in the session's environment.
ENV_FILE=$WORK/env
: >"$ENV_FILE"
as_user() {
  setpriv --reuid="$WL_UID" --regid="$WL_GID" --init-groups env -i PATH=/usr/bin:/bin \
    bash -c 'set -a; . "$1"; set +a; shift; exec "$@"' as_user "$ENV_FILE" "$@"
}
export -f as_user
export WL_UID WL_GID ENV_FILE

# Stops everything the session started, including what D-Bus and sway
# started on their own (found by the tag in their environment).
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local pid
  for pid in $(grep -l -s -a "$TAG" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill "$pid" 2>/dev/null || true
  done
  sleep 0.5
  for pid in $(grep -l -s -a "$TAG" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  if ((status != 0 && status != SKIP)); then
    for log in "$RT"/*.log; do
      [[ -f $log ]] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; } >&2
    done
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

cat >"$ENV_FILE" <<EOF
HOME=$HOME_DIR
XDG_RUNTIME_DIR=$RT
XDG_CONFIG_HOME=$HOME_DIR/.config
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=sway
DBUS_SESSION_BUS_ADDRESS=unix:path=$RT/bus
WLR_BACKENDS=headless
WLR_RENDERER=pixman
WLR_HEADLESS_OUTPUTS=$([[ -n ${SWAY_SECOND_SCALE:-} ]] && echo 2 || echo 1)
WLR_LIBINPUT_NO_DEVICES=1
$TAG
EOF

# --- The session -------------------------------------------------------------
# sway opens the X display for Xwayland at start, on the first free number:
# the new socket owned by the session's user is ours.
X_SOCKETS_BEFORE=$(ls /tmp/.X11-unix 2>/dev/null || true)
as_user dbus-daemon --session --address="unix:path=$RT/bus" --fork --nopidfile >/dev/null
as_user sway >"$RT/sway.log" 2>&1 &
if ! wait_for 20 "sway" bash -c "ls '$RT'/wayland-[0-9] && ls '$RT'/sway-ipc.*.sock"; then
  skip "headless sway did not start here: $(tail -n 3 "$RT/sway.log" | tr '\n' ' ')"
fi
WAYLAND=$(basename "$(ls "$RT"/wayland-[0-9] | head -n 1)")
SWAYSOCK=$(ls "$RT"/sway-ipc.*.sock | head -n 1)
echo "WAYLAND_DISPLAY=$WAYLAND" >>"$ENV_FILE"
echo "SWAYSOCK=$SWAYSOCK" >>"$ENV_FILE"
new_x_socket() {
  local name
  for name in $(ls /tmp/.X11-unix 2>/dev/null); do
    grep -qx "$name" <<<"$X_SOCKETS_BEFORE" && continue
    [[ $(stat -c %u "/tmp/.X11-unix/$name") == "$WL_UID" ]] && echo ":${name#X}" && return 0
  done
  return 1
}
wait_for 20 "Xwayland's display" new_x_socket || fail "sway opened no X display for Xwayland"
X_DISPLAY=$(new_x_socket)
echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
as_user pipewire >"$RT/pipewire.log" 2>&1 &
wait_for 20 "PipeWire" test -S "$RT/pipewire-0" || fail "PipeWire did not start"
if [[ -n ${SWAY_SCREENCAST:-} ]]; then
  # A stream reaches its reader only once a session manager links the two.
  as_user wireplumber >"$RT/wireplumber.log" 2>&1 &
  wait_for 20 "WirePlumber" bash -c "as_user pw-cli ls Client | grep -qi wireplumber" ||
    fail "WirePlumber did not start"
fi
as_user /usr/libexec/xdg-desktop-portal-wlr >"$RT/xdpw.log" 2>&1 &
wait_for 20 "the wlroots portal" as_user busctl --user status org.freedesktop.impl.portal.desktop.wlr ||
  fail "xdg-desktop-portal-wlr did not start"
as_user /usr/libexec/xdg-desktop-portal >"$RT/xdp.log" 2>&1 &
wait_for 20 "the portal" as_user busctl --user status org.freedesktop.portal.Desktop || fail "the portal did not start"

# A native window of known colours over the whole output, and over the
# second one when there is one.
start_pattern() {
  as_user swaymsg focus output "$1" >/dev/null || fail "sway has no output $1"
  as_user env QT_QPA_PLATFORM=wayland "$WORK/pattern" >"$RT/pattern-$1.log" 2>&1 &
  wait_for 20 "the pattern window" bash -c "(( \$(as_user swaymsg -t get_tree | grep -c '\"name\": \"Patron\"') >= $2 ))" ||
    fail "the pattern window did not appear on $1"
}
start_pattern HEADLESS-1 1
[[ -z ${SWAY_SECOND_SCALE:-} ]] || start_pattern HEADLESS-2 2
as_user swaymsg focus output HEADLESS-1 >/dev/null
