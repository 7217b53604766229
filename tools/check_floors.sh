#!/usr/bin/env bash
# Checks that every include in src/ and include/plyframe/ names its own folder
# or a lower floor.  The floors, lowest first (a folder may include any folder
# of a lower floor, and none of its own floor but itself):
#
#   0  base      std, POSIX, expat: file I/O, byte reader, decimal text, XML
#   1  log       the process-wide memory log
#   2  png pack mesh   PNG bytes from runs; the ZIP archive; mesh files to triangles
#   3  raster    a layer's pixels as runs: rasteriser, run rows, dimming, mask
#   4  render    one layer from contours to its file; worker pool, islands, preview
#   5  convert   the skeleton every input shares: converter steps, result, placement
#   6  slc svg slice   the three inputs (slice/ is the mesh slicer)
#   7  api       the library's facade, C API, packing, defaults, version
#   8  cli       the command line (not part of the library)
#
# A public header (include/plyframe/NAME.h) belongs to the folder that
# implements it (the table below) and counts as that folder's.
# Prints each upward include as "file:line: include "x" (floor a) from floor b"
# and exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor=(
  [base]=0 [log]=1 [png]=2 [pack]=2 [mesh]=2 [raster]=3 [render]=4 [convert]=5
  [slc]=6 [svg]=6 [slice]=6 [api]=7 [cli]=8
)
declare -A owner=(
  [geometry.h]=base [out_of_space.h]=base [version.h]=base [log.h]=log [mesh.h]=mesh
  [display.h]=convert [corrections.h]=convert [converter.h]=convert [stl.h]=slice [slc.h]=slc [svg.h]=svg
  [pack.h]=api [output_lock.h]=api [plyframe.h]=api [plyframe_c.h]=api [defaults.h]=api
)

# The folder a source file or an include target belongs to ("" when unknown).
folder_of() {
  local path="$1"
  case "$path" in
    include/plyframe/*|plyframe/*) echo "${owner[$(basename "$path")]:-}" ;;
    src/*) path="${path#src/}"; echo "${path%%/*}" ;;
    */*) echo "${path%%/*}" ;;
    *) echo "" ;;
  esac
}

bad=0
checked=0
while IFS= read -r file; do
  from="$(folder_of "$file")"
  if [ -z "$from" ] || [ -z "${floor[$from]+x}" ]; then
    echo "$file: not in a known floor (add its folder to tools/check_floors.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    checked=$((checked + 1))
    to="$(folder_of "$target")"
    if [ -z "$to" ] || [ -z "${floor[$to]+x}" ]; then
      echo "$file:$line: include \"$target\" is in no known floor"
      bad=1
    elif [ "$to" != "$from" ] && [ "${floor[$to]}" -ge "${floor[$from]}" ]; then
      echo "$file:$line: include \"$target\" ($to, floor ${floor[$to]}) from $from (floor ${floor[$from]})"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1:\2/')
done < <(find src include/plyframe -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check_floors: upward includes found" >&2
  exit 1
fi
echo "check_floors: $checked includes, none points up"
