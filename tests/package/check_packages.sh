#!/usr/bin/env bash
# Installs the packages from DIST_DIR on this machine as a user would, over
# an older version of themselves, and purges them again:
#
#  - an "older" build (the same packages with a lower version) goes in
#    first; the service's user and data folder appear, the service stores an
#    upload there as that user, and the program, started on a private X
#    server with a home of its own, makes a capture;
#  - the real packages are installed over it: the user's settings and
#    capture and the service's image are unchanged, the user is still there;
#  - both commands answer --help from /usr/bin, the desktop entry, the
#    metainfo and the unit validate, and the upgraded program captures;
#  - a purge removes every file the packages brought, the unit, the user and
#    the group, says where the images stay, and leaves them owned by root.
#
# The machine is left as it was found, also when a check fails: the
# packages, whatever they pulled in, the user and the test's images go
# again. Needs root (exit 77 otherwise, and when the packages are already
# installed here: the test would remove them).
#
# Usage: check_packages.sh DIST_DIR
set -uo pipefail

dist=${1:?usage: check_packages.sh DIST_DIR}
user=velamira-service
data=/var/lib/velamira-service
unit=/lib/systemd/system/velamira-service.service
wants=/etc/systemd/system/multi-user.target.wants/velamira-service.service
metainfo=/usr/share/metainfo/example.tessaluna.velamira.metainfo.xml

shopt -s nullglob
app_debs=("$dist"/velamira_*.deb)
service_debs=("$dist"/velamira-service_*.deb)
if [ ${#app_debs[@]} -ne 1 ] || [ ${#service_debs[@]} -ne 1 ]; then
  echo "FAIL: expected one velamira and one velamira-service package in $dist; run scripts/package.sh" >&2
  exit 1
fi
shopt -u nullglob
app_deb=$(realpath "${app_debs[0]}") service_deb=$(realpath "${service_debs[0]}")

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root"
  exit 77
fi
installed_state() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null; }
for p in velamira velamira-service; do
  state=$(installed_state "$p")
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "SKIP: $p is already on this machine ($state); the test would remove it"
    exit 77
  fi
done
if getent passwd "$user" >/dev/null || getent group "$user" >/dev/null || [ -e "$data" ]; then
  echo "SKIP: the user $user or $data already exists here; the test would remove them"
  exit 77
fi
for tool in apt-get dpkg-deb Xvfb openbox xdotool identify convert curl setpriv sha256sum \
            desktop-file-validate appstreamcli systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d "${TMPDIR:-/tmp}/velamira-packages.XXXXXX") || exit 1
chmod 755 "$work"
# Another apt-get at work (a set-up script) is waited for, not failed on.
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
# What installing these files adds besides the two packages, as apt plans it:
# exactly what the clean-up takes away again. Comparing the machine's whole
# package list before and after would also catch what someone else
# installs meanwhile.
pulled=()
note_pulled() {
  local p
  while read -r p; do
    [ "$p" = velamira ] || [ "$p" = velamira-service ] || pulled+=("$p")
  done < <(apt-get install -s "$@" 2>/dev/null | awk '/^Inst / {print $2}')
}

pids=()
cleanup() {
  local pid p
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for p in velamira velamira-service; do
    state=$(installed_state "$p")
    if [ -n "$state" ] && [ "$state" != not-installed ]; then
      # A package whose own scripts fail cannot be purged by anyone; say so
      # rather than force dpkg.
      apt_get purge -y -qq velamira velamira-service >"$work/cleanup.log" 2>&1 || {
        cat "$work/cleanup.log" >&2
        echo "cleanup: could not purge velamira and velamira-service; see dpkg -l 'velamira*'" >&2
      }
      break
    fi
  done
  # The dependencies the test brought in, unless by now something else
  # needs them: then the purge would take that along, and they stay.
  local present=()
  for p in "${pulled[@]}"; do
    state=$(installed_state "$p")
    [ -z "$state" ] || [ "$state" = not-installed ] || present+=("$p")
  done
  if [ ${#present[@]} -gt 0 ]; then
    local removes others
    removes=$(apt-get purge -s "${present[@]}" 2>/dev/null | awk '/^(Remv|Purg) / {print $2}' | sort -u)
    others=$(comm -23 <(echo "$removes") <(printf '%s\n' "${present[@]}" | sort -u))
    if [ -n "$removes" ] && [ -z "$others" ]; then
      apt_get purge -y -qq "${present[@]}" >/dev/null 2>&1 || echo "cleanup: could not purge ${present[*]}" >&2
    else
      echo "cleanup: left the packages the test installed, ${present[*]}: removing them would also remove $(echo $others)" >&2
    fi
  fi
  getent passwd "$user" >/dev/null && deluser --quiet --system "$user" >/dev/null 2>&1
  getent group "$user" >/dev/null && delgroup --quiet --system "$user" >/dev/null 2>&1
  rm -rf "$data" "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
fatal() {
  echo "FAIL: $*" >&2
  exit 1
}

# The same packages with a lower version: what an earlier release left.
old_version=1.9.0
for deb in "$app_deb" "$service_deb"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -R "$deb" "$work/old-$name" || fatal "cannot unpack $deb"
  sed -i "s/^Version: .*/Version: $old_version/" "$work/old-$name/DEBIAN/control"
  dpkg-deb -b "$work/old-$name" "$work/${name}_${old_version}.deb" >/dev/null || fatal "cannot repack $name"
done
new_version=$(dpkg-deb -f "$app_deb" Version)
dpkg --compare-versions "$old_version" lt "$new_version" || fatal "the packages' version $new_version is not above $old_version"

echo "== installing $old_version"
note_pulled "$work/velamira_${old_version}.deb" "$work/velamira-service_${old_version}.deb"
apt_get install -y -q "$work/velamira_${old_version}.deb" "$work/velamira-service_${old_version}.deb" \
  >"$work/install-old.log" 2>&1 || { cat "$work/install-old.log" >&2; fatal "installing $old_version failed"; }
getent passwd "$user" >/dev/null || fatal "installing velamira-service made no user $user"
[ "$(stat -c %U:%G "$data" 2>/dev/null)" = "$user:$user" ] || fatal "$data is not there or not owned by $user"

# The service as its unit runs it (its user, no privileges), storing a real
# upload in the package's data folder.
service_upload() {
  local out=$work/service.out
  setpriv --reuid="$user" --regid="$user" --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
    /usr/bin/velamira-service --port 0 --data "$data" --min-free-space 0 >"$out" 2>"$work/service.err" &
  local pid=$!
  pids+=("$pid")
  local url="" i
  for i in $(seq 100); do
    url=$(sed -n 's/^Velamira service listening on //p' "$out")
    [ -n "$url" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$work/service.err" >&2; fatal "velamira-service did not start as $user"; }
  convert -size 64x48 xc:'#3366cc' "$work/upload.png" || fatal "convert cannot make a test picture"
  local answer
  answer=$(curl -sS --max-time 20 -F "a=@$work/upload.png;type=image/png" "${url}shots/")
  kill "$pid"
  wait "$pid"
  [[ $answer == "OK ${url}shots/"* ]] || fatal "the upload was not stored: '$answer'"
  image=$data/${answer##*/}.png
  [ -f "$image" ] || fatal "the service answered $answer but $image is not there"
  [ "$(stat -c %U "$image")" = "$user" ] || fail "$image is not owned by $user"
  cmp -s "$image" "$work/upload.png" || fail "$image is not the uploaded picture"
}
service_upload

# The program on a private X server with openbox; everything it writes goes
# to the test's own home.
home=$work/home
mkdir -p "$home/.config/Tessaluna" "$work/runtime" && chmod 700 "$work/runtime"
xvfb_display=""
start_x_server() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=("$!")
  local i
  for i in $(seq 100); do
    xvfb_display=$(head -n 1 "$work/display")
    [ -n "$xvfb_display" ] && break
    sleep 0.1
  done
  [ -n "$xvfb_display" ] || { cat "$work/xvfb.log" >&2; fatal "Xvfb did not start"; }
  user_env=(PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=":$xvfb_display" HOME="$home" XDG_CONFIG_HOME="$home/.config"
            XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime"
            QT_QPA_PLATFORM=xcb)
  # Started by env itself, not a function's subshell, so that $! is the
  # window manager (and below, the program) and kill reaches it.
  env -i "${user_env[@]}" openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
  pids+=("$!")
  for i in $(seq 100); do
    [ -e "$work/openbox-ready" ] && return
    sleep 0.1
  done
  cat "$work/openbox.log" >&2
  fatal "openbox did not take the screen"
}
# A clean environment on that server, so that nothing reaches the desktop
# session or profile of whoever runs the test.
user_env=()
as_user() { env -i "${user_env[@]}" "$@"; }
# A 459x350 frame, whose hole is 451x282; no first-run help.
cat >"$home/.config/Tessaluna/Velamira.conf" <<'SETTINGS'
[General]
top=120
left=200
width=459
height=350
mostrarAyuda=0
avisoWayland=1
SETTINGS
program_pid=""
# Starts /usr/bin/velamira, waits for its frame, and captures with
# `velamira --capture`; the file it printed, checked.
capture_with_installed_program() {
  env -i "${user_env[@]}" /usr/bin/velamira >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  as_user timeout 30 xdotool search --sync --onlyvisible --name '^Velamira \(' >/dev/null ||
    { cat "$work/program.log" >&2; fatal "the frame window of /usr/bin/velamira did not appear"; }
  local out status
  out=$(as_user timeout 30 /usr/bin/velamira --capture 2>"$work/capture.err")
  status=$?
  [ $status -eq 0 ] || fatal "velamira --capture exited $status: $(cat "$work/capture.err")"
  capture=$out
  [[ $capture == "$home/Pictures/Capturas Velamira/"* ]] || fail "the capture is not in the pictures folder: $capture"
  [ -f "$capture" ] || fatal "velamira --capture printed '$capture', which is no file"
  local got
  got=$(identify -regard-warnings -format '%m %w %h' "$capture" 2>&1)
  [ "$got" = "JPEG 451 282" ] || fail "the capture is '$got', not the hole's 451x282 JPEG"
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null
}
start_x_server
capture_with_installed_program
first_capture=$capture

keep=("$home/.config/Tessaluna/Velamira.conf" "$first_capture" "$image")
sha256sum "${keep[@]}" >"$work/kept.sha256" || fatal "cannot hash the files the upgrade must keep"

echo "== upgrading to $new_version"
note_pulled "$app_deb" "$service_deb"
apt_get install -y -q "$app_deb" "$service_deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fatal "installing $new_version over $old_version failed"; }
for p in velamira velamira-service; do
  got=$(dpkg-query -W -f='${Version} ${db:Status-Status}' "$p")
  [ "$got" = "$new_version installed" ] || fail "$p after the upgrade: '$got'"
done
sha256sum --quiet -c "$work/kept.sha256" || fail "the upgrade changed the user's settings or capture, or the service's image"
getent passwd "$user" >/dev/null || fail "the upgrade removed the user $user"
[ "$(stat -c %U "$data")" = "$user" ] || fail "after the upgrade $data is not owned by $user"

echo "== the installed files"
[ "$(command -v velamira)" = /usr/bin/velamira ] || fail "velamira is not /usr/bin/velamira on the PATH"
help=$(/usr/bin/velamira --help 2>&1) || fail "velamira --help failed: $help"
grep -q -- '--capture' <<<"$help" || fail "velamira --help does not list --capture: $help"
help=$(/usr/bin/velamira-service --help 2>&1) || fail "velamira-service --help failed: $help"
grep -q -- '--public-url' <<<"$help" || fail "velamira-service --help does not list --public-url: $help"
report=$(desktop-file-validate /usr/share/applications/velamira.desktop 2>&1)
status=$?
if [ $status -ne 0 ] || grep -Eq ': (error|warning):' <<<"$report"; then
  fail "desktop-file-validate: $report"
fi
report=$(appstreamcli validate --no-net "$metainfo" 2>&1)
status=$?
if [ $status -ne 0 ] || grep -Eq '^[EW]: ' <<<"$report"; then
  fail "appstreamcli validate: $report"
fi
[ -f "$unit" ] || fail "no unit $unit"
[ -L "$wants" ] || fail "the unit is not enabled ($wants)"
report=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $report"
[ -z "$report" ] || fail "systemd-analyze verify: $report"
[ -f /etc/default/velamira-service ] || fail "no /etc/default/velamira-service"

capture_with_installed_program
[ "$capture" != "$first_capture" ] || fail "the second capture overwrote the first"

echo "== purging"
mapfile -t listed < <(dpkg -L velamira velamira-service | sort -u)
files=() own_dirs=()
for path in "${listed[@]}"; do
  [ "$path" = /. ] && continue
  if [ -d "$path" ]; then
    # A folder only these packages use must go too; shared ones stay.
    owners=$(dpkg-query -S "$path" 2>/dev/null | sed 's/: .*//' | tr ',' '\n' | tr -d ' ' | sort -u)
    if [ -n "$owners" ] && [ -z "$(grep -vxE 'velamira|velamira-service' <<<"$owners")" ]; then
      own_dirs+=("$path")
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    files+=("$path")
  fi
done
[ ${#files[@]} -gt 0 ] || fail "dpkg -L listed no files"
apt_get purge -y velamira velamira-service >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fatal "apt-get purge failed"; }
cat "$work/purge.log"
for path in "${files[@]}" "${own_dirs[@]}" "$wants" /etc/default/velamira-service; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "left after the purge: $path"; fi
done
for p in velamira velamira-service; do
  state=$(installed_state "$p")
  [ -z "$state" ] || [ "$state" = not-installed ] || fail "$p is still known to dpkg as $state"
done
! getent passwd "$user" >/dev/null || fail "the purge left the user $user"
! getent group "$user" >/dev/null || fail "the purge left the group $user"
grep -qF "$data" "$work/purge.log" || fail "the purge does not say that the images stay in $data"
[ -f "$image" ] || fail "the purge removed the service's image $image"
cmp -s "$image" "$work/upload.png" || fail "the purge changed the service's image"
for path in "$data" "$image"; do
  [ "$(stat -c %U:%G "$path" 2>/dev/null)" = root:root ] || fail "$path is not owned by root:root after the purge"
done
rm -rf "$data"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed $old_version, upgraded to $new_version and purged: all checks passed"
