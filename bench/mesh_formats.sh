#!/usr/bin/env bash
# The bench torus (1 M triangles) as binary STL, 3MF (a quarter turn undone by
# the build transform) and OBJ: wall time and peak resident memory of a
# conversion that only reads (one plane) and of a whole conversion at 50 um,
# then the whole conversions' layers compared pixel by pixel with the STL's.
#   bench/mesh_formats.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
plyframe_install_deps
build="${PLYFRAME_BUILD_DIR:-$root/build}"  # a Release tree
plyframe_build "$build" Release "plyframe frames_diff"
bin="$build/plyframe"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-bench}"
mkdir -p "$work"

[ -s "$work/torus_1m.stl" ] || python3 "$root/examples/make_stl_example.py" --bench "$work/torus_1m.stl"
[ -s "$work/torus_1m.3mf" ] || python3 "$root/examples/make_mesh_examples.py" --bench "$work"

# run NAME INPUT [plyframe args...]: prints seconds and peak MB.
run() {
  local name="$1" input="$2"; shift 2
  local dir="$work/run-mesh-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  ( cd "$dir" && /usr/bin/time -v "$bin" -f "$input" "$@" 2>"$dir/log" >/dev/null ) || true
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$dir/log" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$dir/log" | awk '{print $NF}')
  printf "%-16s %-16s %10s wall %6d MB peak %10s bytes in\n" "$name" "$*" "$wall" "$((rss / 1024))" \
    "$(stat -c %s "$input")"
  grep '"level":"Error"' "$dir/log" || true
}

for f in stl 3mf obj; do run "read-$f" "$work/torus_1m.$f" -t 15; done
for f in stl 3mf obj; do run "convert-$f" "$work/torus_1m.$f" -t 0.05 -r 50; done
for f in 3mf obj; do
  printf 'layers %s vs stl: ' "$f"
  "$build/bench/frames_diff" "$work/run-mesh-convert-stl/frames.zip" "$work/run-mesh-convert-$f/frames.zip" | tail -n 1
done
