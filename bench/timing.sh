# Shared by the comparison scripts (sourced, not run): collecting the medians
# the timed programs print, and summing them up. The script sets SCRIPT (its
# name, for messages) and WORK (a scratch folder) before calling these.

fail() {
  echo "$SCRIPT: $*" >&2
  exit 1
}

# run NAME COMMAND...: runs one timed program and files its median under NAME.
run() {
  local name=$1
  shift
  local out
  if ! out=$("$@" 2>"$WORK/stderr"); then
    cat "$WORK/stderr" >&2
    fail "failed: $*"
  fi
  local ms
  ms=$(sed -n 's/^encode_ms_median=\([0-9][0-9.]*\)$/\1/p' <<<"$out")
  [[ -n $ms ]] || fail "no encode_ms_median line from: $*"
  echo "$ms" >>"$WORK/$name.times"
}

median_of() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
