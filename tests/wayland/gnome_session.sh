# shellcheck shell=bash
# A headless GNOME Shell session (Wayland, with Xwayland) and its screenshot
# portal, run as an unprivileged user of its own, for tests and benchmarks.
# Source it as root, then:
#
#   gnome_session_prepare            # the user, its folders, the environment file
#   trap gnome_session_stop EXIT     # stops everything the session started
#   gnome_session_start || ...       # 0 up; 1 failed; 2 the shell cannot run here
#   as_user COMMAND...               # a command as the user, in the session
#   gnome_session_input ACTION...    # keys and pointer through mutter's RemoteDesktop
#
# GNOME_SESSION_SCREENCAST=1 before gnome_session_start: PipeWire and
# WirePlumber run in the session too, as screen sharing (the ScreenCast
# portal) needs them.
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

# shellcheck source=session_user.sh
. "$(dirname "${BASH_SOURCE[0]}")/session_user.sh"

gnome_session_prepare() {
  session_user_prepare "$GNOME_SESSION_USER" vgn VELAMIRA_GNOME_SESSION
  mkdir -p "$WORK/services" "$HOME_DIR/.local/share/gnome-shell"
  # Without it a "Screen Lock disabled" banner covers the top of the screen
  # for seconds: there is no login manager to lock with.
  : >"$HOME_DIR/.local/share/gnome-shell/lock-warning-shown"

  local service
  for service in org.freedesktop.impl.portal.PermissionStore ca.desrt.dconf; do
    cp "/usr/share/dbus-1/services/$service.service" "$WORK/services/"
  done
  session_bus_config "$WORK/session-bus.conf" "$RT/bus" "<servicedir>$WORK/services</servicedir>"
  # The shell's login-manager code needs a system bus; nothing answers on
  # this one, which is what the shell sees on a machine without logind too.
  session_bus_config "$WORK/system-bus.conf" "$RT/system-bus"
  chown -R "$WL_UID:$WL_GID" "$WORK"

  cat >>"$ENV_FILE" <<EOF
XDG_CURRENT_DESKTOP=GNOME
XDG_SESSION_DESKTOP=gnome
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RT/system-bus
EOF
}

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

  if [[ -n ${GNOME_SESSION_SCREENCAST:-} ]]; then
    # mutter hands its screen-cast streams to PipeWire, and a stream reaches
    # its reader only once a session manager links the two.
    as_user pipewire >"$RT/pipewire.log" 2>&1 &
    session_wait 20 test -S "$RT/pipewire-0" || { GNOME_SESSION_ERROR="PipeWire did not start"; return 1; }
    as_user wireplumber >"$RT/wireplumber.log" 2>&1 &
    session_wait 20 bash -c 'as_user pw-cli ls Client | grep -qi wireplumber' ||
      { GNOME_SESSION_ERROR="WirePlumber did not start"; return 1; }
  fi

  as_user gnome-shell --headless --wayland --virtual-monitor 1280x800 >"$RT/gnome-shell.log" 2>&1 &
  GNOME_SESSION_SHELL=$!
  # The shell owns its name once its interface is up; it dies at start where
  # it cannot run at all (no renderer, no seat, ...).
  local deadline=$((SECONDS + 60))
  until session_has_name org.gnome.Shell >/dev/null 2>&1 && ls "$RT"/wayland-[0-9] >/dev/null 2>&1; do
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
  session_wait 30 grep -E -q "$displays" "$RT/gnome-shell.log" ||
    { GNOME_SESSION_ERROR="mutter opened no X display"; return 1; }
  GNOME_SESSION_X_DISPLAYS=$(grep -E -o "$displays" "$RT/gnome-shell.log" | head -n 1 | grep -E -o ':[0-9]+' | tr -d :)
  X_DISPLAY=:$(head -n 1 <<<"$GNOME_SESSION_X_DISPLAYS")
  echo "DISPLAY=$X_DISPLAY" >>"$ENV_FILE"
  session_wait 30 bash -c '[[ $(ls "$1"/.mutter-Xwaylandauth.* 2>/dev/null) ]]' _ "$RT" ||
    { GNOME_SESSION_ERROR="mutter made no X authority file"; return 1; }
  echo "XAUTHORITY=$(ls "$RT"/.mutter-Xwaylandauth.* | head -n 1)" >>"$ENV_FILE"
  # An X server that has taken the connection but not yet answered would
  # hold a client forever: each try has a time of its own.
  session_wait 30 as_user timeout 5 xwininfo -root ||
    { GNOME_SESSION_ERROR="Xwayland on $X_DISPLAY does not answer"; return 1; }

  # The shell opens the overview once it has started; leave it, as a user
  # who starts working would.
  session_wait 30 bash -c 'gnome_session_overview | grep -q true' || true
  as_user busctl --user set-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive b false ||
    { GNOME_SESSION_ERROR="the shell refused to leave the overview"; return 1; }
  session_wait 10 bash -c 'gnome_session_overview | grep -q false' ||
    { GNOME_SESSION_ERROR="the overview stays open"; return 1; }

  as_user /usr/libexec/xdg-desktop-portal-gnome >"$RT/xdg-desktop-portal-gnome.log" 2>&1 &
  session_wait 20 session_has_name org.freedesktop.impl.portal.desktop.gnome ||
    { GNOME_SESSION_ERROR="xdg-desktop-portal-gnome did not start"; return 1; }
  as_user /usr/libexec/xdg-desktop-portal >"$RT/xdg-desktop-portal.log" 2>&1 &
  session_wait 20 session_has_name org.freedesktop.portal.Desktop ||
    { GNOME_SESSION_ERROR="xdg-desktop-portal did not start"; return 1; }
  return 0
}
export -f gnome_session_overview

# What the user answered to "Allow Applications to Take Screenshots?": yes or
# no, stored as the portal stores it.
gnome_session_screenshot_permission() {
  as_user busctl --user call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
    org.freedesktop.impl.portal.PermissionStore SetPermission sbssas screenshot true screenshot "" 1 "$1"
}

# gnome_session_input ACTION...: input as a user's hands would give it, through
# mutter's RemoteDesktop interface (one session of its own for the call, as
# the shell has no input devices), to the window that has the focus:
# key:NAME[+NAME...] (a chord, such as key:Tab or key:alt+s; NAME a key of
# the table below, a letter, or a hex keysym 0x...), move:DX,DY (the pointer,
# relative; the shell keeps it on the screen; the top left corner opens the
# overview), click (the left button) and sleep:SECONDS.
gnome_session_input() {
  as_user /usr/bin/python3 - "$@" <<'PY'
import sys, time
from gi.repository import Gio, GLib

KEYS = {"tab": 0xff09, "return": 0xff0d, "escape": 0xff1b, "space": 0x20, "left": 0xff51, "up": 0xff52,
        "right": 0xff53, "down": 0xff54, "home": 0xff50, "end": 0xff57, "shift": 0xffe1, "ctrl": 0xffe3,
        "alt": 0xffe9, "super": 0xffeb}
BTN_LEFT = 0x110
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

def call(path, interface, method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)

def keysym(name):
    name = name.lower()
    if name in KEYS:
        return KEYS[name]
    if name.startswith("0x"):
        return int(name, 16)
    if len(name) == 1 and name.isprintable():
        return ord(name)
    sys.exit(f"unknown key {name}")

session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
               reply="(o)").unpack()[0]
S = "org.gnome.Mutter.RemoteDesktop.Session"
call(session, S, "Start")
# The virtual devices appear with the session: events sent before the shell
# has taken them in would be lost.
time.sleep(1)

def notify(method, signature, *values):
    call(session, S, method, GLib.Variant(signature, values))
    # A press and its release in one go may reach a client as neither.
    time.sleep(0.05)

# Xwayland drops the first key of a new keyboard: F12 goes first, a key no
# window acts on.
notify("NotifyKeyboardKeysym", "(ub)", 0xffc9, True)
notify("NotifyKeyboardKeysym", "(ub)", 0xffc9, False)
time.sleep(0.2)
for action in sys.argv[1:]:
    kind, _, argument = action.partition(":")
    if kind == "key":
        chord = [keysym(k) for k in argument.split("+")]
        for k in chord:
            notify("NotifyKeyboardKeysym", "(ub)", k, True)
        for k in reversed(chord):
            notify("NotifyKeyboardKeysym", "(ub)", k, False)
    elif kind == "move":
        notify("NotifyPointerMotionRelative", "(dd)", *(float(v) for v in argument.split(",")))
    elif kind == "click":
        notify("NotifyPointerButton", "(ib)", BTN_LEFT, True)
        notify("NotifyPointerButton", "(ib)", BTN_LEFT, False)
    elif kind == "sleep":
        time.sleep(float(argument))
    else:
        sys.exit(f"unknown action {action}")
    time.sleep(0.1)
# Ending the session removes its devices: let the last events arrive first.
time.sleep(0.3)
call(session, S, "Stop")
PY
}

# Stops everything the session started, including what D-Bus and mutter
# started on their own (found by the tag in their environment).
gnome_session_stop() {
  # shellcheck disable=SC2086 # one display number a word
  session_stop ${GNOME_SESSION_X_DISPLAYS:-}
}
