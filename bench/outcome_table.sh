#!/usr/bin/env bash
# What plyframe says against what it drew: for fixtures whose contours
# overlap, are wound inward, share an edge, are clipped by the frame or lie
# off it, or are drawn with non-square pixels, the resin of the report and of
# the Summary against the lit area decoded from the archive's own PNGs
# (bench/png_coverage) times the pixel area and the layer height.
#
#   bench/outcome_table.sh [build-dir]     (default: build/, built if needed)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
source "$here/tools/setup.sh"
plyframe_build "$build" Release "plyframe png_coverage" >/dev/null
bin="$build/plyframe"
cov="$build/bench/png_coverage"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
def box(x0, y0, z0, x1, y1, z1, inward=False):
    v = [(x1 if i & 1 else x0, y1 if i & 2 else y0, z1 if i & 4 else z0) for i in range(8)]
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
             (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
    return [(v[a], v[c], v[b]) if inward else (v[a], v[b], v[c]) for a, b, c in faces]
def stl(name, tris):
    with open(name, "w") as f:
        f.write("solid s\n")
        for t in tris:
            f.write("facet normal 0 0 0\nouter loop\n" + "".join("vertex %g %g %g\n" % p for p in t) + "endloop\nendfacet\n")
        f.write("endsolid s\n")
stl("inward.stl", box(0, 0, 0, 10, 20, 30, inward=True))
stl("edge.stl", box(0, 0, 0, 10, 10, 10) + box(10, 10, 0, 20, 20, 10))
stl("overlap.stl", box(0, 0, 0, 10, 10, 10) + box(5, 0, 0, 15, 10, 10))
stl("bar.stl", box(0, 0, 0, 200, 10, 1))
stl("cube.stl", box(0, 0, 0, 10, 10, 10))
PY

printf '| case | expected ml | drawn (decoded PNGs) ml | report ml | summary ml |\n|---|---|---|---|---|\n'
row() {  # name expected file args...
  local name=$1 expected=$2 file=$3; shift 3
  rm -f r.json frames.zip
  local summary
  summary=$("$bin" -f "$file" -t 0.05 --report r.json "$@" 2>&1 | grep -o 'resin [0-9.]* ml' | grep -o '[0-9.]*' || echo "?")
  local px=100 py=100 a
  for ((a = 1; a <= $#; a++)); do
    [ "${!a}" = "-r" ] && { b=$((a + 1)); px=${!b}; py=$px; }
    [ "${!a}" = "--yresolution" ] && { b=$((a + 1)); py=${!b}; }
  done
  local drawn
  drawn=$("$cov" frames.zip | awk -v px="$px" -v py="$py" '{printf "%.4f", $2 * px * py * 1e-6 * 0.05 / 1000}')
  local report
  report=$(grep -o '"resinML": [0-9.e+-]*' r.json | grep -o '[0-9.e+-]*$')
  printf '| %s | %s | %s | %s | %s |\n' "$name" "$expected" "$drawn" "$report" "$summary"
}
row "box wound inward 10x20x30" 6 inward.stl
row "two 10 mm cubes sharing an edge" 2 edge.stl
row "two overlapping 10 mm shells (union 15x10x10)" 1.5 overlap.stl
row "200 mm bar clipped by a 192 mm frame" 1.92 bar.stl
row "cube pushed off the frame (--offset-x 300)" 0 cube.stl --offset-x 300
row "cube at -r 100 --yresolution 50" 1 cube.stl -r 100 --yresolution 50
