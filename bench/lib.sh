# Helpers of the benchmark scripts, sourced by them from the repository root.

# age from Debian, when missing.
bench_need_age() {
  if ! command -v age >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
    $SUDO apt-get install -y -q age >/dev/null
  fi
}

# A release build of the given targets in build/bench (the host preset carries sanitizers).
bench_build() {
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DAMBREL_TESTS=OFF >/dev/null
  cmake --build build/bench -j"$(nproc)" --target "$@" >/dev/null
}

# best TIME and MAXRSS (KiB) of three runs of a command, after a setup command;
# the standard error of the fastest run is kept in best.err, its processor
# time (user + system seconds) in best.cpu
best() {
  local setup=$1 cmd=$2 t=999999 m=0
  for _ in 1 2 3; do
    eval "$setup"
    sync
    /usr/bin/time -o time.out -f '%e %M %U %S' bash -c "$cmd" >/dev/null 2>run.err
    local tt mm uu ss
    read -r tt mm uu ss < <(tail -n 1 time.out)
    if awk -v a="$tt" -v b="$t" 'BEGIN{exit !(a<b)}'; then
      t=$tt
      cp run.err best.err
      awk -v u="$uu" -v s="$ss" 'BEGIN{print u+s}' > best.cpu
    fi
    [ "$mm" -gt "$m" ] && m=$mm
  done
  echo "$t $m"
}

# Enters the work folder (the given one, or a new temporary one), removed at
# exit, with the password file pw and an age key pair (age.key, $recipient).
bench_enter_workdir() {
  work=${1:-$(mktemp -d)}
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  printf 'Bench-Correct-Horse-77\n' > pw
  age-keygen -o age.key 2>/dev/null
  recipient=$(age-keygen -y age.key)
}

# TIME (s) and MAXRSS (KiB) of one run of a command, after a setup command. A
# Windows tool under Wine that prints "peak-memory-bytes N" reports its own
# peak (private bytes as Windows counts them) in place of Wine's resident set.
measure() {
  local setup=$1 cmd=$2 out tt mm peak
  eval "$setup"
  sync
  /usr/bin/time -o time.out -f '%e %M' bash -c "$cmd" >run.out 2>&1
  out=$(tail -n 1 time.out)
  tt=${out% *}
  mm=${out#* }
  peak=$(tr -d '\r' <run.out | sed -n 's/^peak-memory-bytes //p')
  [ -n "$peak" ] && mm=$((peak / 1024))
  echo "$tt $mm"
}

# The smaller time and the larger memory of two "TIME MEM" pairs; with measure,
# it lets two peers take turns so that a change of the machine's load meets both.
better() { awk -v a="$1" -v b="$2" 'BEGIN{split(a,x," ");split(b,y," ");
  printf "%s %s\n", (x[1]<y[1])?x[1]:y[1], (x[2]>y[2])?x[2]:y[2]}'; }

# A row of an ours-against-theirs table (rows): NAME OUR_SETUP OUR_CMD
# THEIR_SETUP THEIR_CMD, each side best of three, time and peak memory.
bench_mib() { awk -v k="$1" 'BEGIN{printf "%.0f", k/1024}'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
bench_pair() {
  local ot op tt tp
  read -r ot op < <(best "$2" "$3")
  read -r tt tp < <(best "$4" "$5")
  rows+=("$(printf '%-10s ours %7.2f s %6s MiB   openssl %7.2f s %6s MiB   ratio %s' "$1" "$ot" \
    "$(bench_mib "$op")" "$tt" "$(bench_mib "$tp")" "$(bench_ratio "$ot" "$tt")")")
}
