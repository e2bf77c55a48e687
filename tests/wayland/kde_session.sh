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
# 1280x800. KDE_OUTPUTS (1 when unset) outputs of that size lie side by side. After kde_session_prepare: WORK (a folder the user owns; removed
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

# shellcheck source=session_user.sh
. "$(dirname "${BASH_SOURCE[0]}")/session_user.sh"

kde_session_prepare() {
  session_user_prepare "$KDE_SESSION_USER" vkd VELAMIRA_KDE_SESSION
  mkdir -p "$HOME_DIR/.local/share/applications"
  session_bus_config "$WORK/session-bus.conf" "$RT/bus" "<standard_session_servicedirs/>"
  # KWin's own copy: the installed binary carries a file capability that a
  # container's bounding set may lack, and then it cannot be run at all. A
  # copy carries none.
  cp /usr/bin/kwin_wayland "$WORK/kwin_wayland"
  chown -R "$WL_UID:$WL_GID" "$WORK"

  cat >>"$ENV_FILE" <<CONF
XDG_CURRENT_DESKTOP=KDE
XDG_SESSION_DESKTOP=KDE
KDE_FULL_SESSION=true
KDE_SESSION_VERSION=5
CONF
}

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

kde_session_xwayland() { [[ -n $(session_processes Xwayland) ]]; }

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
    --width 1280 --height 800 "${scale[@]}" ${KDE_OUTPUTS:+--output-count "$KDE_OUTPUTS"} --socket "$WAYLAND" --no-lockscreen >"$RT/kwin.log" 2>&1 &
  KDE_SESSION_KWIN=$!
  local deadline=$((SECONDS + 60))
  until [[ -S $RT/$WAYLAND ]] && session_has_name org.kde.KWin >/dev/null 2>&1; do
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
  session_wait 30 kde_session_xwayland ||
    { KDE_SESSION_ERROR="KWin started no Xwayland: $(tail -n 3 "$RT/kwin.log" | tr '\n' ' ')"; return 1; }
  X_DISPLAY=$(tr '\0' '\n' <"/proc/$(session_processes Xwayland | head -n 1)/cmdline" | grep -E -m 1 '^:[0-9]+$') ||
    { KDE_SESSION_ERROR="Xwayland's command line names no display"; return 1; }
  echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
  # An X server that has taken the connection but not yet answered would
  # hold a client forever: each try has a time of its own.
  session_wait 30 as_user timeout 5 xwininfo -root ||
    { KDE_SESSION_ERROR="Xwayland on $X_DISPLAY does not answer"; return 1; }

  # What a Plasma session's start-up tells the bus, for the services it
  # activates (kglobalaccel, the portal's helpers).
  as_user dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION ||
    { KDE_SESSION_ERROR="dbus-update-activation-environment failed"; return 1; }

  as_user /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$RT/xdg-desktop-portal-kde.log" 2>&1 &
  session_wait 30 session_has_name org.freedesktop.impl.portal.desktop.kde ||
    { KDE_SESSION_ERROR="xdg-desktop-portal-kde did not start"; return 1; }
  as_user /usr/libexec/xdg-desktop-portal >"$RT/xdg-desktop-portal.log" 2>&1 &
  session_wait 30 session_has_name org.freedesktop.portal.Desktop ||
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
  session_wait 10 grep -q -F "$marker-end" "$RT/kwin.log" || { echo "the KWin script $1 did not finish" >&2; return 1; }
  as_user qdbus org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript "$name" >/dev/null || true
  { grep -F "$marker " "$RT/kwin.log" || true; } | sed "s/.*$marker //; s/\"\$//"
}

# Stops everything the session started, including what D-Bus and KWin
# started on their own (found by the tag in their environment).
kde_session_stop() {
  local x=
  [[ ${X_DISPLAY:-} =~ ^:([0-9]+)$ ]] && x=${BASH_REMATCH[1]}
  # shellcheck disable=SC2086 # a display number, or nothing
  session_stop $x
}
