#!/usr/bin/env bash
# Whole-conversion benchmark: converts generated inputs with the Release
# binary and prints wall time, layers, ms per layer and peak resident memory.
#   bench/convert.sh [case...]     (default: the three 100 MB-class cases;
#   the large and crowded ones are named below: stl_sphere_2m stl_wall_1m
#   stl_pins_100k slc_contours_100k svg_polygons_100k)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
plyframe_install_deps
build="${PLYFRAME_BUILD_DIR:-$root/build}"  # a Release tree
plyframe_build "$build" Release plyframe
bin="$build/plyframe"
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

# Large and crowded inputs: memory must stay near (cores + 1) frames plus the
# mesh table, and no step may be quadratic in the contours or triangles of a
# layer.  Not in the default set (several minutes in all).
# STL: a 30 mm sphere of 2 M triangles (100 MB), 300 layers.
case_stl_sphere_2m() {
  local in="$work/sphere2m.stl"
  [ -s "$in" ] || python3 "$root/bench/make_meshes.py" "$work" sphere2m >/dev/null
  run_case stl_sphere_2m "$in"
}
# STL: a 500 000-sided prism wall, 40 layers each crossing 1 M triangles.
case_stl_wall_1m() {
  local in="$work/wall1m.stl"
  [ -s "$in" ] || python3 "$root/bench/make_meshes.py" "$work" wall1m >/dev/null
  run_case stl_wall_1m "$in" -t 0.05
}
# STL: 100 000 pins, 10 layers of 100 000 contours (1.2 M triangles each).
case_stl_pins_100k() {
  local in="$work/pins100k.stl"
  [ -s "$in" ] || python3 "$root/bench/make_meshes.py" "$work" pins100k >/dev/null
  run_case stl_pins_100k "$in"
}
# SLC and SVG: 5 layers of 100 000 small squares each.
case_slc_contours_100k() {
  local in="$work/contours100k.slc"
  [ -s "$in" ] || python3 "$root/bench/make_contours.py" slc "$in"
  run_case slc_contours_100k "$in"
}
case_svg_polygons_100k() {
  local in="$work/polygons100k.svg"
  [ -s "$in" ] || python3 "$root/bench/make_contours.py" svg "$in"
  run_case svg_polygons_100k "$in"
}

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${cases[@]}")
for c in "${selected[@]}"; do "case_$c"; done
