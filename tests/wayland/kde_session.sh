# shellcheck shell=bash
# A headless KDE Plasma session (KWin on Wayland, with Xwayland), its desktop
# portal and global shortcuts, run as an unprivileged user of its own, for
# tests. Source it as root, then:
#
#   kde_session_prepare              # the user, its folders, the environment file
#   trap kde_session_stop EXIT       # stops everything the session started
#   kde_session_start || ...         # 0 up; 1 failed; 2 KWin cannot run here
#   as_user COMMAND...               # a command as the user, in the session
#   kwin_script NAME < SCRIPT        # runs a KWin script; its print()s on stdout
#
# KDE_SCALE (1 when unset) scales the output; its logical size stays
# 1280x800. After kde_session_prepare: WORK (a folder the user owns; removed
# by kde_session_stop), RT (its runtime folder), HOME_DIR, ENV_FILE, WL_UID,
# WL_GID. Before kde_session_start, programs that need KWin's restricted
# protocols get their desktop files through kde_session_allow. After it:
# X_DISPLAY, WAYLAND, and in ENV_FILE what a program of the session needs.
# KDE_SESSION_ERROR says why a start failed; the logs are $RT/*.log.
#
# The private session bus activates services from the usual folders (the
# global shortcuts daemon among them), as a Plasma session's bus does; the
# portals are started here. Everything the session starts carries a tag in its
# environment, which is how kde_session_stop finds what the bus or KWin
# started on their own.

KDE_SESSION_USER=${KDE_SESSION_USER:-velamira-wl}
KDE_SCALE=${KDE_SCALE:-1}

kde_session_prepare() {
  if ! id -u "$KDE_SESSION_USER" >/dev/null 2>&1; then
    useradd --system --user-group --create-home --home-dir "/var/lib/$KDE_SESSION_USER" \
      --shell /usr/sbin/nologin "$KDE_SESSION_USER"
  fi
  WL_UID=$(id -u "$KDE_SESSION_USER")
  WL_GID=$(id -g "$KDE_SESSION_USER")
  # Short paths: the sockets live in the runtime folder.
  WORK=$(mktemp -d /tmp/vkd.XXXXXX)
  RT=$WORK/rt
  HOME_DIR=$WORK/home
  ENV_FILE=$WORK/env
  KDE_SESSION_TAG="VELAMIRA_KDE_SESSION=$$.${WORK##*.}"
  mkdir -p "$RT" "$HOME_DIR/.config" "$HOME_DIR/Pictures" "$HOME_DIR/.local/share/applications"
  chmod 755 "$WORK"

  # The pictures folder, where the portal's files land.
  cat >"$HOME_DIR/.config/user-dirs.dirs" <<'CONF'
XDG_PICTURES_DIR="$HOME/Pictures"
CONF
  local policy='<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>'
  cat >"$WORK/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$RT/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  $policy
</busconfig>
CONF
  # KWin's own copy: the installed binary carries a file capability that a
  # container's bounding set may lack, and then it cannot be run at all. A
  # copy carries none.
  cp /usr/bin/kwin_wayland "$WORK/kwin_wayland"
  chown -R "$WL_UID:$WL_GID" "$WORK"
  chmod 700 "$RT"

  cat >"$ENV_FILE" <<CONF
HOME=$HOME_DIR
XDG_RUNTIME_DIR=$RT
XDG_CONFIG_HOME=$HOME_DIR/.config
XDG_SESSION_TYPE=wayland
XDG_CURRENT_DESKTOP=KDE
XDG_SESSION_DESKTOP=KDE
KDE_FULL_SESSION=true
KDE_SESSION_VERSION=5
DBUS_SESSION_BUS_ADDRESS=unix:path=$RT/bus
NO_AT_BRIDGE=1
$KDE_SESSION_TAG
CONF
  export WL_UID WL_GID ENV_FILE
}

# Runs a command as the session's user, in the session's environment.
as_user() {
  setpriv --reuid="$WL_UID" --regid="$WL_GID" --init-groups env -i PATH=/usr/bin:/bin \
    bash -c 'set -a; . "$1"; set +a; shift; exec "$@"' as_user "$ENV_FILE" "$@"
}
export -f as_user

# kde_session_allow PROGRAM INTERFACE...: lets PROGRAM use KWin's restricted
# Wayland INTERFACEs. KWin looks for a desktop file whose command is the
# program, in the user's service cache, which kde_session_start builds.
kde_session_allow() {
  local program=$1
  shift
  local name
  name=$(basename "$program")
  cat >"$HOME_DIR/.local/share/applications/velamira-test-$name.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=$name (Velamira's tests)
Exec=$program
X-KDE-Wayland-Interfaces=$(IFS=,; echo "$*")
DESKTOP
  chown -R "$WL_UID:$WL_GID" "$HOME_DIR/.local"
}

# Calls COMMAND until it succeeds, for at most SECONDS.
kde_session_wait() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

kde_session_has_name() { as_user busctl --user status "$1"; }
export -f kde_session_has_name

# The PIDs of the processes that carry the session's tag, NAME only if given.
kde_session_processes() {
  local file pid
  [[ -n ${KDE_SESSION_TAG:-} ]] || return 1
  for file in $(grep -l -s -a "$KDE_SESSION_TAG" /proc/[0-9]*/environ 2>/dev/null); do
    pid=$(cut -d/ -f3 <<<"$file")
    [[ -z ${1:-} || $(cat "/proc/$pid/comm" 2>/dev/null) == "$1" ]] && echo "$pid"
  done
  return 0
}
kde_session_xwayland() { [[ -n $(kde_session_processes Xwayland) ]]; }

kde_session_start() {
  KDE_SESSION_ERROR=
  # Xwayland puts its sockets there and insists on the usual owner and mode.
  if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
  fi
  as_user dbus-daemon --config-file="$WORK/session-bus.conf" --fork --nopidfile >/dev/null ||
    { KDE_SESSION_ERROR="the session bus did not start"; return 1; }
  # KWin reads the desktop files, its own and kde_session_allow's, from there.
  as_user kbuildsycoca5 >"$RT/kbuildsycoca5.log" 2>&1 ||
    { KDE_SESSION_ERROR="kbuildsycoca5 failed: $(tail -n 3 "$RT/kbuildsycoca5.log" | tr '\n' ' ')"; return 1; }

  WAYLAND=wayland-kde
  local scale=()
  [[ $KDE_SCALE == 1 ]] || scale=(--scale "$KDE_SCALE")
  as_user env QT_LOGGING_RULES='kwin_scripting.debug=true' "$WORK/kwin_wayland" --virtual --xwayland \
    --width 1280 --height 800 "${scale[@]}" --socket "$WAYLAND" --no-lockscreen >"$RT/kwin.log" 2>&1 &
  KDE_SESSION_KWIN=$!
  local deadline=$((SECONDS + 60))
  until [[ -S $RT/$WAYLAND ]] && kde_session_has_name org.kde.KWin >/dev/null 2>&1; do
    if ! kill -0 "$KDE_SESSION_KWIN" 2>/dev/null; then
      KDE_SESSION_ERROR="kwin_wayland ended at start: $(tail -n 3 "$RT/kwin.log" | tr '\n' ' ')"
      return 2
    fi
    if ((SECONDS >= deadline)); then
      KDE_SESSION_ERROR="kwin_wayland did not come up in 60 s: $(tail -n 3 "$RT/kwin.log" | tr '\n' ' ')"
      return 2
    fi
    sleep 0.2
  done
  echo "WAYLAND_DISPLAY=$WAYLAND" >>"$ENV_FILE"

  # KWin picks the X display and starts Xwayland on it (with the session's
  # tag): the display is on its command line.
  kde_session_wait 30 kde_session_xwayland ||
    { KDE_SESSION_ERROR="KWin started no Xwayland: $(tail -n 3 "$RT/kwin.log" | tr '\n' ' ')"; return 1; }
  X_DISPLAY=$(tr '\0' '\n' <"/proc/$(kde_session_processes Xwayland | head -n 1)/cmdline" | grep -E -m 1 '^:[0-9]+$') ||
    { KDE_SESSION_ERROR="Xwayland's command line names no display"; return 1; }
  echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
  # An X server that has taken the connection but not yet answered would
  # hold a client forever: each try has a time of its own.
  kde_session_wait 30 as_user timeout 5 xwininfo -root ||
    { KDE_SESSION_ERROR="Xwayland on $X_DISPLAY does not answer"; return 1; }

  # What a Plasma session's start-up tells the bus, for the services it
  # activates (kglobalaccel, the portal's helpers).
  as_user dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION ||
    { KDE_SESSION_ERROR="dbus-update-activation-environment failed"; return 1; }

  as_user /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$RT/xdg-desktop-portal-kde.log" 2>&1 &
  kde_session_wait 30 kde_session_has_name org.freedesktop.impl.portal.desktop.kde ||
    { KDE_SESSION_ERROR="xdg-desktop-portal-kde did not start"; return 1; }
  as_user /usr/libexec/xdg-desktop-portal >"$RT/xdg-desktop-portal.log" 2>&1 &
  kde_session_wait 30 kde_session_has_name org.freedesktop.portal.Desktop ||
    { KDE_SESSION_ERROR="xdg-desktop-portal did not start"; return 1; }
  return 0
}

# kwin_script NAME < SCRIPT: loads SCRIPT into KWin, runs it, and prints what
# it printed (each print() line, in order). KWin logs the prints; the script
# is told apart by a marker of its own.
kwin_script() {
  local name="velamira_$1_$RANDOM" file="$WORK/$1.js" id marker
  marker="velamira-script-$RANDOM$RANDOM"
  { echo "const velamiraPrint = (text) => print('$marker ' + text);"; sed 's/\bprint(/velamiraPrint(/g'; echo "print('$marker-end');"; } >"$file"
  chown "$WL_UID:$WL_GID" "$file"
  id=$(as_user qdbus org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript "$file" "$name") || return 1
  as_user qdbus org.kde.KWin "/$id" org.kde.kwin.Script.run >/dev/null || return 1
  kde_session_wait 10 grep -q -F "$marker-end" "$RT/kwin.log" || { echo "the KWin script $1 did not finish" >&2; return 1; }
  as_user qdbus org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript "$name" >/dev/null || true
  { grep -F "$marker " "$RT/kwin.log" || true; } | sed "s/.*$marker //; s/\"\$//"
}

# Stops everything the session started, including what D-Bus and KWin
# started on their own (found by the tag in their environment).
kde_session_stop() {
  [[ -n ${KDE_SESSION_TAG:-} ]] || return 0
  local pid round
  for round in TERM KILL; do
    for pid in $(kde_session_processes); do
      kill "-$round" "$pid" 2>/dev/null || true
    done
    [[ $round == TERM ]] && sleep 1
  done
  # The document portal's file system, if the front end started it.
  [[ -d $RT/doc ]] && { fusermount3 -u -z "$RT/doc" 2>/dev/null || fusermount -u -z "$RT/doc" 2>/dev/null || umount -l "$RT/doc" 2>/dev/null || true; }
  # A killed Xwayland leaves its socket and lock behind.
  local x owner
  if [[ ${X_DISPLAY:-} =~ ^:([0-9]+)$ ]]; then
    x=${BASH_REMATCH[1]}
    owner=$({ tr -cd '0-9' <"/tmp/.X$x-lock"; } 2>/dev/null) || owner=
    [[ -n $owner && $(stat -c %u "/tmp/.X$x-lock") == "$WL_UID" ]] && ! kill -0 "$owner" 2>/dev/null &&
      rm -f "/tmp/.X11-unix/X$x" "/tmp/.X$x-lock"
  fi
  rm -rf "$WORK"
  KDE_SESSION_TAG=
}
