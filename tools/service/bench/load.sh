#!/usr/bin/env bash
# Load figures for velamira-service, side by side with another build of it
# (for instance the one before a change) in one run, with ab on loopback:
# uploads/s and share-page views/s at 1, 8 and 64 clients, p50 and p99
# latency, failed requests (resets and the like), peak resident memory, and
# how long a normal upload takes while 200 slow clients drip.
#
#   bash tools/service/bench/load.sh OURS OTHER
#
# OURS and OTHER are velamira-service programs. ROUNDS (default 3) runs of
# each measurement alternate between the two; the table gives the median
# and the range. UPLOADS (default 400) and VIEWS (default 4000) set the
# requests per run; CLIENTS (default "1 8 64") the client counts, and SLOW=0
# leaves out the slow clients. Needs ab (apache2-utils), python3 and
# ImageMagick.
set -euo pipefail

ROUNDS=${ROUNDS:-3}
UPLOADS=${UPLOADS:-400}
VIEWS=${VIEWS:-4000}
# The client counts to measure, and whether to time an upload among slow
# clients (1) or not (0).
CLIENTS=${CLIENTS:-1 8 64}
SLOW=${SLOW:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
# Copies under names of their own, so that the two are told apart in process
# lists and nothing aimed at a running velamira-service hits them.
cp "$1" "$WORK/bench-service-ours"
cp "$2" "$WORK/bench-service-other"
OURS=$WORK/bench-service-ours
OTHER=$WORK/bench-service-other
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A photo-like JPEG of about 330 KB.
convert -seed 7 -size 900x700 plasma:fractal -quality 93 "$WORK/sample.jpg"
boundary=----------velamirabench
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="lang"\r\n\r\nes\r\n' "$boundary"
  printf -- '--%s\r\nContent-Disposition: form-data; name="a"; filename="/home/ana/captura.jpg"\r\n' "$boundary"
  printf 'Content-Type: multipart/form-data\r\n\r\n'
  cat "$WORK/sample.jpg"
  printf '\r\n--%s--\r\n' "$boundary"
} >"$WORK/upload.body"
echo "sample: $(stat -c %s "$WORK/sample.jpg") bytes"

# start NAME PROGRAM [ARGS...]: starts a service with a fresh data folder;
# sets url and pid.
start() {
  local name=$1 program=$2
  shift 2
  rm -rf "$WORK/data-$name"
  "$program" --port 0 --data "$WORK/data-$name" "$@" >"$WORK/out-$name" 2>"$WORK/log-$name" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    if grep -q "listening on" "$WORK/out-$name"; then break; fi
    sleep 0.05
  done
  url=$(sed -n 's/^Velamira service listening on //p' "$WORK/out-$name")
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status" 2>/dev/null || echo gone; }

# ab KIND CLIENTS URL: prints "rate p50 p99 failed"
run_ab() {
  local kind=$1 clients=$2 target=$3 out
  if [ "$kind" = upload ]; then
    out=$(ab -r -q -n "$UPLOADS" -c "$clients" -p "$WORK/upload.body" \
      -T "multipart/form-data; boundary=$boundary" "$target" 2>&1 || true)
  else
    out=$(ab -r -q -n "$VIEWS" -c "$clients" "$target" 2>&1 || true)
  fi
  awk '
    /^Requests per second:/ { rate = $4 }
    /^Failed requests:/ { failed = $3 }
    /^Non-2xx responses:/ { non2xx = $3 }
    /^  50%/ { p50 = $2 }
    /^  99%/ { p99 = $2 }
    END { printf "%s %s %s %d\n", rate, p50, p99, failed + non2xx }' <<<"$out"
}

# The slow-client figure: seconds for a normal upload while 200 clients drip.
slow_upload() {
  local target=$1 port=$2 times=()
  python3 "$HERE/drip.py" "$port" 200 50 14 >"$WORK/drip" &
  local drip=$!
  sleep 2
  for _ in 1 2 3; do
    times+=("$(curl -s -o /dev/null -w '%{time_total}' --max-time 10 -F lang=es \
      -F "a=@$WORK/sample.jpg;filename=captura.jpg" "${target}shots/" || echo 10)")
    sleep 1
  done
  wait "$drip" || true
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

median_range() { # values... -> "median (min-max)"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

declare -A results
for round in $(seq "$ROUNDS"); do
  for name in other ours; do
    program=$OTHER
    # Both without an upload budget: the figures are about serving.
    extra=(--rate-limit 0)
    if [ $name = ours ]; then program=$OURS; fi
    for clients in $CLIENTS; do
      start "$name" "$program" "${extra[@]}"
      read -r rate p50 p99 failed < <(run_ab upload "$clients" "${url}shots/")
      results[$name,up,$clients]+="$rate $p50 $p99 $failed;"
      id=$(basename "$(find "$WORK/data-$name" -maxdepth 1 -name '*.jpg' -print -quit)" .jpg)
      read -r rate p50 p99 failed < <(run_ab view "$clients" "${url}shots/$id")
      results[$name,view,$clients]+="$rate $p50 $p99 $failed;"
      results[$name,mem,$clients]+="$(peak_kib "$pid");"
      stop "$pid"
    done
    if [ "$SLOW" = 1 ]; then
      start "$name" "$program" "${extra[@]}"
      port=${url##*:}
      port=${port%/}
      results[$name,slow]+="$(slow_upload "$url" "$port");"
      stop "$pid"
    fi
  done
  echo "round $round done" >&2
done

field() { # "a b c d;a b c d;" N -> the Nth field of each
  tr ';' '\n' <<<"$1" | awk -v n="$2" 'NF { print $n }'
}

printf '\n| figure | clients | other | ours |\n|---|---|---|---|\n'
for kind in up view; do
  label=$([ $kind = up ] && echo "uploads/s" || echo "page views/s")
  for clients in $CLIENTS; do
    for n in 1 2 3 4; do
      what=$(case $n in 1) echo "$label" ;; 2) echo "$label p50 ms" ;; 3) echo "$label p99 ms" ;; 4) echo "$label failed" ;; esac)
      # shellcheck disable=SC2046
      printf '| %s | %s | %s | %s |\n' "$what" "$clients" \
        "$(median_range $(field "${results[other,$kind,$clients]}" $n))" \
        "$(median_range $(field "${results[ours,$kind,$clients]}" $n))"
    done
  done
done
# Each round runs the two one after the other, so their ratio in a round
# sees the same load on the machine; the median of those ratios is steadier
# than the ratio of the medians.
for kind in up view; do
  label=$([ $kind = up ] && echo "uploads/s" || echo "page views/s")
  for clients in $CLIENTS; do
    # shellcheck disable=SC2046
    printf '| %s, ours/other in each round | %s | | %s |\n' "$label" "$clients" "$(median_range $(paste -d' ' \
      <(field "${results[ours,$kind,$clients]}" 1) <(field "${results[other,$kind,$clients]}" 1) |
      awk '{ printf "%.3f\n", $1 / $2 }'))"
  done
done
for clients in $CLIENTS; do
  # shellcheck disable=SC2046
  printf '| peak resident KiB | %s | %s | %s |\n' "$clients" \
    "$(median_range $(field "${results[other,mem,$clients]}" 1))" \
    "$(median_range $(field "${results[ours,mem,$clients]}" 1))"
done
if [ "$SLOW" = 1 ]; then
  # shellcheck disable=SC2046
  printf '| upload s, 200 slow clients | 1 | %s | %s |\n' \
    "$(median_range $(field "${results[other,slow]}" 1))" "$(median_range $(field "${results[ours,slow]}" 1))"
fi
