# shellcheck shell=bash
# What the headless desktop sessions of the tests share (GNOME Shell, KDE
# Plasma): an unprivileged user of their own, a fresh home and runtime folder
# for each run, commands run as that user in the session's environment, and a
# tag in the environment of everything the session starts, by which all of
# it is found and stopped, whoever started it (the bus, the compositor).
# Source it as root, then:
#
#   session_user_prepare USER PREFIX TAG   # the user, WORK, the environment file
#   as_user COMMAND...                     # a command as the user, in the session
#   session_wait SECONDS COMMAND...        # COMMAND until it succeeds
#   session_has_name NAME                  # NAME is owned on the session bus
#   session_processes [COMM]               # PIDs of what the session started
#   session_logs LINES                     # the last LINES of each log in RT, on stderr
#   session_stop [X_DISPLAY_NUMBER...]     # stops it all, removes WORK
#
# After session_user_prepare: WORK (a folder the user owns, under /tmp with
# PREFIX in its name), RT (its runtime folder, mode 0700), HOME_DIR (with a
# pictures folder the desktop's portal writes to), ENV_FILE (the session's
# environment; the desktop appends its own lines), WL_UID, WL_GID, and
# SESSION_TAG ("TAG=<unique>", a line of ENV_FILE).

session_user_prepare() {
  local user=$1 prefix=$2 tag=$3
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --create-home --home-dir "/var/lib/$user" --shell /usr/sbin/nologin "$user"
  fi
  WL_UID=$(id -u "$user")
  WL_GID=$(id -g "$user")
  # Short paths: the sockets live in the runtime folder.
  WORK=$(mktemp -d "/tmp/$prefix.XXXXXX")
  RT=$WORK/rt
  HOME_DIR=$WORK/home
  ENV_FILE=$WORK/env
  SESSION_TAG="$tag=$$.${WORK##*.}"
  mkdir -p "$RT" "$HOME_DIR/.config" "$HOME_DIR/Pictures"
  chmod 755 "$WORK"
  chmod 700 "$RT"
  cat >"$HOME_DIR/.config/user-dirs.dirs" <<'CONF'
XDG_PICTURES_DIR="$HOME/Pictures"
CONF
  cat >"$ENV_FILE" <<CONF
HOME=$HOME_DIR
XDG_RUNTIME_DIR=$RT
XDG_CONFIG_HOME=$HOME_DIR/.config
XDG_SESSION_TYPE=wayland
DBUS_SESSION_BUS_ADDRESS=unix:path=$RT/bus
NO_AT_BRIDGE=1
$SESSION_TAG
CONF
  export WL_UID WL_GID ENV_FILE
}

# session_bus_config FILE SOCKET [LINE]: a bus that listens on SOCKET, lets
# the session's user do anything on it, and activates services as LINE says
# (a <servicedir> or <standard_session_servicedirs/>; none without it).
session_bus_config() {
  cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  ${3:-}
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
}

# Runs a command as the session's user, in the session's environment.
as_user() {
  setpriv --reuid="$WL_UID" --regid="$WL_GID" --init-groups env -i PATH=/usr/bin:/bin \
    bash -c 'set -a; . "$1"; set +a; shift; exec "$@"' as_user "$ENV_FILE" "$@"
}

# Calls COMMAND until it succeeds, for at most SECONDS.
session_wait() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

session_has_name() { as_user busctl --user status "$1"; }
export -f as_user session_wait session_has_name

# The PIDs of the processes that carry the session's tag, COMM only if given.
session_processes() {
  local file pid
  [[ -n ${SESSION_TAG:-} ]] || return 0
  for file in $(grep -l -s -a "$SESSION_TAG" /proc/[0-9]*/environ 2>/dev/null); do
    pid=$(cut -d/ -f3 <<<"$file")
    [[ -z ${1:-} || $(cat "/proc/$pid/comm" 2>/dev/null) == "$1" ]] && echo "$pid"
  done
  return 0
}

# The end of each log the session keeps, for whoever reads a failure.
session_logs() {
  local log
  for log in "$RT"/*.log; do
    [[ -f $log ]] && { echo "--- $(basename "$log")"; tail -n "$1" "$log"; } >&2
  done
  return 0
}

# Stops everything the session started, then removes the sockets and locks
# its killed X servers (numbers given) left behind, and WORK.
session_stop() {
  [[ -n ${SESSION_TAG:-} ]] || return 0
  local pid round x owner
  for round in TERM KILL; do
    for pid in $(session_processes); do
      kill "-$round" "$pid" 2>/dev/null || true
    done
    [[ $round == TERM ]] && sleep 1
  done
  # The document portal's file system, if the portal's front end started it.
  # Once its server is killed the mount point answers no stat at all (not
  # connected), so it is not tested for: unmounting what is not mounted fails
  # harmlessly.
  session_unmount_documents
  for x in "$@"; do
    owner=$({ tr -cd '0-9' <"/tmp/.X$x-lock"; } 2>/dev/null) || continue
    [[ -n $owner && $(stat -c %u "/tmp/.X$x-lock") == "$WL_UID" ]] && ! kill -0 "$owner" 2>/dev/null &&
      rm -f "/tmp/.X11-unix/X$x" "/tmp/.X$x-lock"
  done
  # A server killed a moment ago may still hold its mount; the second try
  # comes after it has let go.
  rm -rf "$WORK" 2>/dev/null || { sleep 1; session_unmount_documents; rm -rf "$WORK"; }
  SESSION_TAG=
}

session_unmount_documents() {
  fusermount3 -u -z "$RT/doc" 2>/dev/null || fusermount -u -z "$RT/doc" 2>/dev/null || umount -l "$RT/doc" 2>/dev/null ||
    true
}
