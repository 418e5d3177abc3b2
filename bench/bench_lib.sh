# Shared by the benchmarks: source it.

# best TIME and MAXRSS (KiB) of three runs of a command, after a setup command.
# A Windows tool under Wine that prints "peak-memory-bytes N" reports its own
# peak (private bytes as Windows counts them) in place of Wine's resident set.
best() {
  local setup=$1 cmd=$2 t=999999 m=0
  for _ in 1 2 3; do
    eval "$setup"
    sync
    /usr/bin/time -o time.out -f '%e %M' bash -c "$cmd" >run.out 2>&1
    local out tt mm peak
    out=$(tail -n 1 time.out)
    tt=${out% *}
    mm=${out#* }
    peak=$(tr -d '\r' <run.out | sed -n 's/^peak-memory-bytes //p')
    [ -n "$peak" ] && mm=$((peak / 1024))
    t=$(awk -v a="$t" -v b="$tt" 'BEGIN{print (b<a)?b:a}')
    [ "$mm" -gt "$m" ] && m=$mm
  done
  echo "$t $m"
}
