#!/usr/bin/env bash
# What each print correction costs: wall seconds and user + system CPU
# seconds of plyframe on the bench meshes (bench/make_meshes.py), without
# and with each correction, at 1080p (1920 x 1080 at 100 um) and 8K
# (7680 x 4320 at 30 um), 0.05 mm layers; ROUNDS runs each, alternating, the
# medians shown.  --grey also shows the archive size against RGB.  On a
# shared machine the CPU time is the steadier of the two.
#
#   bench/corrections_cost.sh BINARY [-r ROUNDS] [--frame 1080p|8k] [mesh...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "$1")"; shift
rounds=3 frame=1080p meshes=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r) rounds="$2"; shift 2 ;;
    --frame) frame="$2"; shift 2 ;;
    *) meshes+=("$1"); shift ;;
  esac
done
[ ${#meshes[@]} -eq 0 ] && meshes=(prism pillars voids sponge)
case "$frame" in
  1080p) geo=(-w 1920 -e 1080 -r 100) ;;
  8k) geo=(-w 7680 -e 4320 -r 30) ;;
  *) echo "unknown frame $frame" >&2; exit 2 ;;
esac
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-corrections-cost}"
mkdir -p "$work/meshes"
python3 "$root/bench/make_meshes.py" "$work/meshes" "${meshes[@]}" >/dev/null
cases=("plain|" "xy-offset|--xy-offset 0.1" "hole-offset|--xy-offset 0.05 --hole-offset 0.1"
       "elephant-foot|--elephant-foot 0.2:5" "aa-gamma|--aa-gamma 0.5 --min-grey 20" "grey|--grey")
# run ARGS...: "wall user+sys" seconds of one run; archive bytes in $work/bytes
run() {
  rm -rf "$work/run"; mkdir -p "$work/run"
  ( cd "$work/run" && /usr/bin/time -f '%e %U %S' -o "$work/run/.t" "$bin" "$@" >/dev/null 2>&1 )
  stat -c %s "$work/run/frames.zip" > "$work/bytes"
  awk '{print $1, $2 + $3}' "$work/run/.t"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
printf '%-8s %-14s %8s %8s %8s %8s %10s\n' mesh correction wall_s vs_plain cpu_s vs_plain archive_MB
for m in "${meshes[@]}"; do
  declare -A wall=() cpu=() bytes=()
  for ((i = 1; i <= rounds; i++)); do
    for c in "${cases[@]}"; do
      name="${c%%|*}"; read -r -a extra <<< "${c#*|}"
      read -r w u < <(run -f "$work/meshes/$m.stl" -t 0.05 "${geo[@]}" "${extra[@]}")
      wall[$name]+="$w "
      cpu[$name]+="$u "
      bytes[$name]=$(cat "$work/bytes")
    done
  done
  pw=$(tr ' ' '\n' <<< "${wall[plain]}" | grep . | median)
  pc=$(tr ' ' '\n' <<< "${cpu[plain]}" | grep . | median)
  for c in "${cases[@]}"; do
    name="${c%%|*}"
    w=$(tr ' ' '\n' <<< "${wall[$name]}" | grep . | median)
    u=$(tr ' ' '\n' <<< "${cpu[$name]}" | grep . | median)
    awk -v m="$m" -v n="$name" -v w="$w" -v pw="$pw" -v u="$u" -v pc="$pc" -v b="${bytes[$name]}" \
      'BEGIN {printf "%-8s %-14s %8.2f %+7.1f%% %8.2f %+7.1f%% %10.2f\n", m, n, w, (w / pw - 1) * 100, u, (u / pc - 1) * 100, b / 1e6}'
  done
  unset wall cpu bytes
done
