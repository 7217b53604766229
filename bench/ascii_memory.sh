#!/usr/bin/env bash
# Peak memory of reading ASCII STL: converts two generated 100 MB texts with
# the Release binary and prints wall time, triangles and peak resident memory.
#   bench/ascii_memory.sh [MB]
#   facets   exporter-style facets ("facet normal", "outer loop", three
#            "vertex" lines in %e form, "endloop", "endfacet"): ~250 bytes each
#   bare     nothing but "outer" lines: one (all-zero) triangle per 6 bytes,
#            the most triangles a text of that size can hold
# A thickness above the model's height keeps the slicing out of the figure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
plyframe_install_deps
build="${PLYFRAME_BUILD_DIR:-$root/build}"  # a Release tree
plyframe_build "$build" Release plyframe
bin="${PLYFRAME_BIN:-$build/plyframe}"
mb="${1:-100}"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-bench}"
mkdir -p "$work"

python3 - "$work" "$mb" <<'PY'
import math, os, sys
work, mb = sys.argv[1], float(sys.argv[2])
target = int(mb * 1e6)
path = os.path.join(work, "ascii-facets.stl")
if not os.path.exists(path) or os.path.getsize(path) < target:
    with open(path, "w") as out:
        out.write("solid bench\n")
        size, i = 0, 0
        while size < target:
            z, a = (i // 600) * 0.05, (i % 600) * 2 * math.pi / 600
            s = "  facet normal %e %e %e\n    outer loop\n" % (math.cos(a), math.sin(a), 0.0)
            for v in ((20 * math.cos(a), 20 * math.sin(a), z), (20 * math.cos(a + 0.01), 20 * math.sin(a + 0.01), z),
                      (20 * math.cos(a), 20 * math.sin(a), z + 0.05)):
                s += "      vertex %e %e %e\n" % v
            s += "    endloop\n  endfacet\n"
            out.write(s)
            size += len(s)
            i += 1
        out.write("endsolid bench\n")
path = os.path.join(work, "ascii-bare.stl")
if not os.path.exists(path) or os.path.getsize(path) < target:
    with open(path, "w") as out:
        out.write("solid bare\n" + "outer\n" * (target // 6))
PY

for name in facets bare; do
  input="$work/ascii-$name.stl"
  dir="$work/run-ascii-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  ( cd "$dir" && /usr/bin/time -f '%e %M' -o "$dir/usage" "$bin" -f "$input" -t 1000 -w 64 -e 64 2>"$dir/log" )
  read -r secs kb < "$dir/usage"
  awk -v n="$name" -v s="$secs" -v k="$kb" -v b="$(stat -c %s "$input")" 'BEGIN {
    printf "ascii-%-8s %7.1f MB text %8.2f s %8.1f MB peak (%.2f x the text)\n", n, b / 1e6, s, k / 1024, k * 1024 / b }'
done
