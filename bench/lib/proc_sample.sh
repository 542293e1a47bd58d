# Sourced by the side-by-side window benchmarks.
# sample PID: prints the process's CPU ticks (utime + stime from
# /proc/<pid>/stat) and its peak resident memory in KiB (VmHWM).
sample() {
  local pid=$1 stat rest utime stime hwm
  stat=$(cat "/proc/$pid/stat")
  rest=${stat##*) }          # fields after the command name
  read -r -a f <<<"$rest"    # f[0] is field 3 (state); utime is field 14, stime 15
  utime=${f[11]} stime=${f[12]}
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  echo "$(( utime + stime )) $hwm"
}
