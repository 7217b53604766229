#!/usr/bin/env bash
# Whole-conversion benchmark: converts generated inputs with the Release
# binary and prints wall time, layers, ms per layer and peak resident memory.
#   bench/convert.sh [case...]     (default: every case)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
plyframe_install_deps
plyframe_build "$root/build" Release plyframe
bin="$root/build/plyframe"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-bench}"
mkdir -p "$work"

# run_case NAME INPUT [plyframe args...]
run_case() {
  local name="$1" input="$2"; shift 2
  local dir="$work/run-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  local t0 t1
  t0=$(date +%s.%N)
  ( cd "$dir" && /usr/bin/time -f '%M' -o "$dir/rss" "$bin" -f "$input" "$@" 2>"$dir/log" )
  t1=$(date +%s.%N)
  local layers
  layers=$(unzip -l "$dir/frames.zip" 2>/dev/null | tail -n 1 | awk '{print $2}')
  [ -z "$layers" ] && layers=0
  awk -v n="$name" -v a="$t0" -v b="$t1" -v l="$layers" -v r="$(tail -n 1 "$dir/rss")" 'BEGIN {
    s = b - a; printf "%-28s %8.3f s %7d layers %8.2f ms/layer %8.1f MB peak\n", n, s, l, (l > 0 ? s * 1000 / l : 0), r / 1024 }'
}

# Cases: each generates its input once into $work and runs one conversion.
# (Added per input kind below.)
cases=()

# SLC: about 100 MB, 1000 layers of a wavy ring (8300 + 4150 vertices per layer).
case_slc_ring_100mb() {
  local in="$work/ring_100mb.slc"
  [ -s "$in" ] || { python3 "$root/examples/make_slc_example.py" --bench "$in.tmp" && mv "$in.tmp" "$in"; }
  run_case slc_ring_100mb "$in"
}
cases+=(slc_ring_100mb)

# SVG: about 100 MB, 1000 layers of a wavy ring (4000 + 2000 vertices per layer).
case_svg_ring_100mb() {
  local in="$work/ring_100mb.svg"
  [ -s "$in" ] || { python3 "$root/examples/make_svg_example.py" --bench "$in.tmp" && mv "$in.tmp" "$in"; }
  run_case svg_ring_100mb "$in"
}
cases+=(svg_ring_100mb)

# STL: a torus of 1 M triangles (50 MB binary), 400 layers at 0.05 mm.
case_stl_torus_1m() {
  local in="$work/torus_1m.stl"
  [ -s "$in" ] || { python3 "$root/examples/make_stl_example.py" --bench "$in.tmp" && mv "$in.tmp" "$in"; }
  run_case stl_torus_1m "$in" -t 0.05
}
cases+=(stl_torus_1m)

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${cases[@]}")
for c in "${selected[@]}"; do "case_$c"; done
