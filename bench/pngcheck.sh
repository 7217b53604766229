#!/usr/bin/env bash
# Checks what a printer host will read: converts bench meshes, tests each
# archive with `unzip -t` and every layer image in it with `pngcheck -q` (a
# strict PNG checker: chunk CRCs, zlib stream, IDAT length, row filters).
#
#   bench/pngcheck.sh [-t LAYER_MM] [mesh...]
#
# Meshes (bench/make_meshes.py): prism, pillars and block by default.  Each is
# converted at 1080p (1920 x 1080 at 100 um) plain, with checkerboard dimming
# and a wall (-d 1 -a 40 -l 3) and with homogeneous dimming without a wall
# (-d 2 -a 30 -l 0); the last mesh also at 8K (7680 x 4320 at 30 um).  Exit
# status 1 when an archive or an image fails.
# PLYFRAME_BUILD_DIR names the Release tree to build and run (default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"

usage="usage: $0 [-t LAYER_MM] [mesh...]"
layer=0.1
meshes=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) layer="$2"; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) meshes+=("$1"); shift ;;
  esac
done
[ ${#meshes[@]} -eq 0 ] && meshes=(prism pillars block)

plyframe_install_deps
plyframe_install_packages pngcheck unzip python3
build="${PLYFRAME_BUILD_DIR:-$root/build}"
plyframe_build "$build" Release plyframe
bin="$build/plyframe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_meshes.py" "$work/meshes" "${meshes[@]}" >/dev/null

# check NAME ARGS...: one conversion in its own directory, then its archive.
failed=0
check() {
  local name="$1"; shift
  local dir="$work/$name"
  mkdir -p "$dir/png"
  (cd "$dir" && "$bin" "$@" -t "$layer" -o out.zip 2>log.txt) || { echo "$name: plyframe failed" >&2; failed=1; return; }
  local zip_ok=ok png_bad=0 count=0
  unzip -tq "$dir/out.zip" >"$dir/unzip.txt" 2>&1 || zip_ok=FAILED
  unzip -q "$dir/out.zip" -d "$dir/png"
  for f in "$dir"/png/*.png; do
    [ -e "$f" ] || continue
    count=$((count + 1))
    pngcheck -q "$f" >>"$dir/pngcheck.txt" 2>&1 || png_bad=$((png_bad + 1))
  done
  printf '%-28s %5d images  unzip -t %-6s  pngcheck: %d bad\n' "$name" "$count" "$zip_ok" "$png_bad"
  if [ "$zip_ok" != ok ] || [ "$png_bad" -ne 0 ] || [ "$count" -eq 0 ]; then
    failed=1
    head -n 5 "$dir/unzip.txt" "$dir/pngcheck.txt" 2>/dev/null >&2 || true
  fi
  rm -rf "$dir/png"
}

for m in "${meshes[@]}"; do
  stl="$work/meshes/$m.stl"
  check "$m-1080p" -f "$stl"
  check "$m-1080p-d1-a40-l3" -f "$stl" -d 1 -a 40 -l 3
  check "$m-1080p-d2-a30-l0" -f "$stl" -d 2 -a 30 -l 0
done
last="${meshes[${#meshes[@]}-1]}"
check "$last-8k" -f "$work/meshes/$last.stl" -w 7680 -e 4320 -r 30

[ "$failed" -eq 0 ] && echo "all archives and images pass" || echo "FAILURES above" >&2
exit "$failed"
