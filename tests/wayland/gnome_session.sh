# shellcheck shell=bash
# A headless GNOME Shell session (Wayland, with Xwayland) and its screenshot
# portal, run as an unprivileged user of its own, for tests and benchmarks.
# Source it as root, then:
#
#   gnome_session_prepare            # the user, its folders, the environment file
#   trap gnome_session_stop EXIT     # stops everything the session started
#   gnome_session_start || ...       # 0 up; 1 failed; 2 the shell cannot run here
#   as_user COMMAND...               # a command as the user, in the session
#
# After gnome_session_prepare: WORK (a folder the user owns; removed by
# gnome_session_stop), RT (its runtime folder), HOME_DIR, ENV_FILE, WL_UID,
# WL_GID. After gnome_session_start: X_DISPLAY, WAYLAND, and in ENV_FILE what a
# program of the session needs. GNOME_SESSION_ERROR says why a start failed;
# the logs are $RT/*.log.
#
# Only the permission store and dconf can be started by the private session
# bus; the portals are started here. The shell runs in normal mode, as users
# have it: it refuses screenshots to any program but the allowlisted ones.

GNOME_SESSION_USER=${GNOME_SESSION_USER:-velamira-wl}

gnome_session_prepare() {
  if ! id -u "$GNOME_SESSION_USER" >/dev/null 2>&1; then
    useradd --system --user-group --create-home --home-dir "/var/lib/$GNOME_SESSION_USER" \
      --shell /usr/sbin/nologin "$GNOME_SESSION_USER"
  fi
  WL_UID=$(id -u "$GNOME_SESSION_USER")
  WL_GID=$(id -g "$GNOME_SESSION_USER")
  # Short paths: the sockets live in the runtime folder.
  WORK=$(mktemp -d /tmp/vgn.XXXXXX)
  RT=$WORK/rt
  HOME_DIR=$WORK/home
  ENV_FILE=$WORK/env
  GNOME_SESSION_TAG="VELAMIRA_GNOME_SESSION=$$.${WORK##*.}"
  mkdir -p "$RT" "$WORK/services" "$HOME_DIR/.config" "$HOME_DIR/Pictures" "$HOME_DIR/.local/share/gnome-shell"
  chmod 755 "$WORK"

  # The pictures folder, where the portal's files land.
  cat >"$HOME_DIR/.config/user-dirs.dirs" <<'EOF'
XDG_PICTURES_DIR="$HOME/Pictures"
EOF
  # Without it a "Screen Lock disabled" banner covers the top of the screen
  # for seconds: there is no login manager to lock with.
  : >"$HOME_DIR/.local/share/gnome-shell/lock-warning-shown"

  local service
  for service in org.freedesktop.impl.portal.PermissionStore ca.desrt.dconf; do
    cp "/usr/share/dbus-1/services/$service.service" "$WORK/services/"
  done
  local policy='<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>'
  cat >"$WORK/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$RT/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$WORK/services</servicedir>
  $policy
</busconfig>
EOF
  # The shell's login-manager code needs a system bus; nothing answers on
  # this one, which is what the shell sees on a machine without logind too.
  cat >"$WORK/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$RT/system-bus</listen>
  <auth>EXTERNAL</auth>
  $policy
</busconfig>
EOF
  chown -R "$WL_UID:$WL_GID" "$WORK"
  chmod 700 "$RT"

  cat >"$ENV_FILE" <<EOF
HOME=$HOME_DIR
XDG_RUNTIME_DIR=$RT
XDG_CONFIG_HOME=$HOME_DIR/.config
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=GNOME
XDG_SESSION_DESKTOP=gnome
DBUS_SESSION_BUS_ADDRESS=unix:path=$RT/bus
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RT/system-bus
NO_AT_BRIDGE=1
$GNOME_SESSION_TAG
EOF
  export WL_UID WL_GID ENV_FILE
}

# Runs a command as the session's user, in the session's environment.
as_user() {
  setpriv --reuid="$WL_UID" --regid="$WL_GID" --init-groups env -i PATH=/usr/bin:/bin \
    bash -c 'set -a; . "$1"; set +a; shift; exec "$@"' as_user "$ENV_FILE" "$@"
}
export -f as_user

# Calls COMMAND until it succeeds, for at most SECONDS.
gnome_session_wait() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

gnome_session_has_name() { as_user busctl --user status "$1"; }

gnome_session_overview() {
  as_user busctl --user get-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive
}

gnome_session_start() {
  GNOME_SESSION_ERROR=
  # mutter puts its X sockets there and insists on the usual owner and mode.
  if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
  fi

  as_user dbus-daemon --config-file="$WORK/system-bus.conf" --fork --nopidfile >/dev/null ||
    { GNOME_SESSION_ERROR="the stand-in system bus did not start"; return 1; }
  as_user dbus-daemon --config-file="$WORK/session-bus.conf" --fork --nopidfile >/dev/null ||
    { GNOME_SESSION_ERROR="the session bus did not start"; return 1; }

  as_user gnome-shell --headless --wayland --virtual-monitor 1280x800 >"$RT/gnome-shell.log" 2>&1 &
  GNOME_SESSION_SHELL=$!
  # The shell owns its name once its interface is up; it dies at start where
  # it cannot run at all (no renderer, no seat, ...).
  local deadline=$((SECONDS + 60))
  until gnome_session_has_name org.gnome.Shell >/dev/null 2>&1 && ls "$RT"/wayland-[0-9] >/dev/null 2>&1; do
    if ! kill -0 "$GNOME_SESSION_SHELL" 2>/dev/null; then
      GNOME_SESSION_ERROR="gnome-shell ended at start: $(tail -n 3 "$RT/gnome-shell.log" | tr '\n' ' ')"
      return 2
    fi
    if ((SECONDS >= deadline)); then
      GNOME_SESSION_ERROR="gnome-shell did not come up in 60 s: $(tail -n 3 "$RT/gnome-shell.log" | tr '\n' ' ')"
      return 2
    fi
    sleep 0.2
  done
  WAYLAND=$(basename "$(ls "$RT"/wayland-[0-9] | head -n 1)")
  echo "WAYLAND_DISPLAY=$WAYLAND" >>"$ENV_FILE"

  # mutter opens two X displays, one for programs and one for its own
  # helpers, and says which; its clients need its authority file.
  local displays='Using public X11 display :([0-9]+), \(using :([0-9]+) for managed services\)'
  gnome_session_wait 30 grep -E -q "$displays" "$RT/gnome-shell.log" ||
    { GNOME_SESSION_ERROR="mutter opened no X display"; return 1; }
  GNOME_SESSION_X_DISPLAYS=$(grep -E -o "$displays" "$RT/gnome-shell.log" | head -n 1 | grep -E -o ':[0-9]+' | tr -d :)
  X_DISPLAY=:$(head -n 1 <<<"$GNOME_SESSION_X_DISPLAYS")
  echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
  gnome_session_wait 30 bash -c '[[ $(ls "$1"/.mutter-Xwaylandauth.* 2>/dev/null) ]]' _ "$RT" ||
    { GNOME_SESSION_ERROR="mutter made no X authority file"; return 1; }
  echo "XAUTHORITY=$(ls "$RT"/.mutter-Xwaylandauth.* | head -n 1)" >>"$ENV_FILE"
  # An X server that has taken the connection but not yet answered would
  # hold a client forever: each try has a time of its own.
  gnome_session_wait 30 as_user timeout 5 xwininfo -root ||
    { GNOME_SESSION_ERROR="Xwayland on $X_DISPLAY does not answer"; return 1; }

  # The shell opens the overview once it has started; leave it, as a user
  # who starts working would.
  gnome_session_wait 30 bash -c 'gnome_session_overview | grep -q true' || true
  as_user busctl --user set-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive b false ||
    { GNOME_SESSION_ERROR="the shell refused to leave the overview"; return 1; }
  gnome_session_wait 10 bash -c 'gnome_session_overview | grep -q false' ||
    { GNOME_SESSION_ERROR="the overview stays open"; return 1; }

  as_user /usr/libexec/xdg-desktop-portal-gnome >"$RT/xdg-desktop-portal-gnome.log" 2>&1 &
  gnome_session_wait 20 gnome_session_has_name org.freedesktop.impl.portal.desktop.gnome ||
    { GNOME_SESSION_ERROR="xdg-desktop-portal-gnome did not start"; return 1; }
  as_user /usr/libexec/xdg-desktop-portal >"$RT/xdg-desktop-portal.log" 2>&1 &
  gnome_session_wait 20 gnome_session_has_name org.freedesktop.portal.Desktop ||
    { GNOME_SESSION_ERROR="xdg-desktop-portal did not start"; return 1; }
  return 0
}
export -f gnome_session_has_name gnome_session_overview

# What the user answered to "Allow Applications to Take Screenshots?": yes or
# no, stored as the portal stores it.
gnome_session_screenshot_permission() {
  as_user busctl --user call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
    org.freedesktop.impl.portal.PermissionStore SetPermission sbssas screenshot true screenshot "" 1 "$1"
}

# Stops everything the session started, including what D-Bus and mutter
# started on their own (found by the tag in their environment).
gnome_session_stop() {
  [[ -n ${GNOME_SESSION_TAG:-} ]] || return 0
  local pid round
  for round in TERM KILL; do
    for pid in $(grep -l -s -a "$GNOME_SESSION_TAG" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      kill "-$round" "$pid" 2>/dev/null || true
    done
    [[ $round == TERM ]] && sleep 1
  done
  # A killed shell leaves its X sockets and locks behind.
  local x owner
  for x in ${GNOME_SESSION_X_DISPLAYS:-}; do
    owner=$({ tr -cd '0-9' <"/tmp/.X$x-lock"; } 2>/dev/null) || continue
    [[ $(stat -c %u "/tmp/.X$x-lock") == "$WL_UID" ]] && ! kill -0 "$owner" 2>/dev/null &&
      rm -f "/tmp/.X11-unix/X$x" "/tmp/.X$x-lock"
  done
  rm -rf "$WORK"
  GNOME_SESSION_TAG=
}
