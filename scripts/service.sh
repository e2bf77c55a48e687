# Chooses the web service that a locally started Velamira talks to. Meant to
# be sourced:
#
#   source scripts/service.sh
#   velamira_use_service BUILD_DIR
#
# A default build sends uploads and update checks to 127.0.0.1:8642. What
# listens there is reused only when it is our own service run by this same
# user; anything else (another user's process, or some other program) would
# receive every capture and choose the links the program opens. Then, or when
# nothing listens there, it starts the reference service: on 8642 when that
# is free, else on a free port, and points the program at it through
# VELAMIRA_SERVICE_URL.
#
# Afterwards velamira_service_url holds the service's base URL and
# velamira_service_pid the process it started (empty when it reused one).
# VELAMIRA_LOCAL_SERVICE_PORT replaces 8642, for tests.

velamira_service_address=127.0.0.1

# Prints one line per listening TCP socket that takes connections to
# 127.0.0.1:PORT (bound to it, to 0.0.0.0, to :: or to ::ffff:127.0.0.1), as
# ss describes it: with "uid:N" unless the owner is root, and with
# "pid=N" when the process is one this user may look into.
velamira_listeners_on() {
  ss -Hltnpe "sport = :$1" 2>/dev/null | awk -v port="$1" '
    $4 == "127.0.0.1:" port || $4 == "0.0.0.0:" port || $4 == "*:" port || $4 == "[::]:" port ||
      $4 == "[::ffff:127.0.0.1]:" port'
}

# Succeeds when everything listening on PORT is a velamira-service of this
# user; says what is wrong otherwise.
velamira_port_is_ours() {
  local port=$1 me line uid pid exe found=""
  me=$(id -u)
  while read -r line; do
    found=yes
    uid=$(sed -n 's/.* uid:\([0-9][0-9]*\).*/\1/p' <<<"$line")
    if [ "${uid:-0}" != "$me" ]; then
      echo "Another user (uid ${uid:-0}) listens on $velamira_service_address:$port."
      return 1
    fi
    pid=$(sed -n 's/.*pid=\([0-9][0-9]*\).*/\1/p' <<<"$line")
    exe=""
    if [ -n "$pid" ]; then exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true); fi
    if [ -z "$exe" ]; then
      echo "A process that cannot be identified listens on $velamira_service_address:$port."
      return 1
    fi
    if [ "$(basename "${exe% (deleted)}")" != velamira-service ]; then
      echo "$velamira_service_address:$port is taken by another program (process $pid, $exe)."
      return 1
    fi
  done < <(velamira_listeners_on "$port")
  [ -n "$found" ]
}

# Starts the service from BUILD_DIR on PORT (0: a free one); sets
# velamira_service_url and velamira_service_pid, or fails.
velamira_start_service() {
  local build=$1 port=$2 data out line
  data="${XDG_DATA_HOME:-$HOME/.local/share}/velamira-service"
  mkdir -p "$data"
  out=$(mktemp)
  "$build/tools/service/velamira-service" --address "$velamira_service_address" --port "$port" --data "$data" \
    >"$out" 2>>"$data/service.log" </dev/null &
  velamira_service_pid=$!
  # It prints its "listening" line once it accepts connections.
  for _ in $(seq 100); do
    line=$(head -n 1 "$out")
    case $line in
      "Velamira service listening on "*)
        velamira_service_url=${line#Velamira service listening on }
        rm -f "$out"
        echo "Web service on $velamira_service_url (images and log in $data)."
        return 0
        ;;
    esac
    if ! kill -0 "$velamira_service_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  rm -f "$out"
  kill "$velamira_service_pid" 2>/dev/null || true
  velamira_service_pid=""
  return 1
}

velamira_use_service() {
  local build=$1 port=${VELAMIRA_LOCAL_SERVICE_PORT:-8642} verdict
  velamira_service_url="http://$velamira_service_address:$port/"
  velamira_service_pid=""
  if verdict=$(velamira_port_is_ours "$port"); then
    echo "Using the web service already running on $velamira_service_url."
  elif [ -z "$verdict" ] && velamira_start_service "$build" "$port"; then
    :
  else
    [ -n "$verdict" ] && echo "$verdict Starting our own web service on a free port instead."
    if ! velamira_start_service "$build" 0; then
      echo "The web service did not start; see ${XDG_DATA_HOME:-$HOME/.local/share}/velamira-service/service.log" >&2
      return 1
    fi
  fi
  if [ "$velamira_service_url" != "http://127.0.0.1:8642/" ]; then
    export VELAMIRA_SERVICE_URL=$velamira_service_url
    unset VELAMIRA_SERVICE_HOST
  fi
}
