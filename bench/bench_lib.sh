# Shared by the benchmarks: source it.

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

# The smaller time and the larger memory of two "TIME MEM" pairs.
better() { awk -v a="$1" -v b="$2" 'BEGIN{split(a,x," ");split(b,y," ");
  printf "%s %s\n", (x[1]<y[1])?x[1]:y[1], (x[2]>y[2])?x[2]:y[2]}'; }

# Best TIME and largest MAXRSS of three runs.
best() {
  local r="999999 0"
  for _ in 1 2 3; do r=$(better "$r" "$(measure "$1" "$2")"); done
  echo "$r"
}
