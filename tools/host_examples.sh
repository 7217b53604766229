#!/usr/bin/env bash
# Installs a built tree into a fresh temporary prefix and builds and runs the
# example hosts of examples/host/ against it, the way a host author meets the
# library, with no LD_LIBRARY_PATH or PLYFRAME_LIB: the C++ host through
# find_package (shared, then static with the private dependencies), the C host
# through pkg-config (shared, and static by the README's link line), the
# Python host through the installed package, and the Go host through cgo when
# Go is installed.  Each host runs three times in one folder: on a mesh and on
# a slice file, whose archives must equal the installed command line's for
# the same model and settings (so the second holds none of the first's
# layers), then on an unreadable model, which must end with an error and no
# archive (under a timeout: no hang).  Then the Python package's tests, and
# the installed library's exported symbols.
#   tools/host_examples.sh [build-dir]      (default: build/, the Release tree)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || { echo "host_examples: no configured tree in $build" >&2; exit 1; }
cmake --build "$build" --target plyframe_installable >/dev/null
unset LD_LIBRARY_PATH PLYFRAME_LIB

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
mesh="$root/examples/part.stl"
slices="$root/examples/square_hole.slc"
# A binary STL whose header promises 1000 triangles and holds none.
{ head -c 80 /dev/zero; printf '\350\003\000\000'; } > "$tmp/broken.stl"
mkdir "$tmp/ref"
run() { echo "\$ $*"; "$@"; }

# The same entries with the same bytes as the command line's archive.
same_archive() {
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
ea = [(i.filename, i.CRC, i.compress_type) for i in a.infolist()]
eb = [(i.filename, i.CRC, i.compress_type) for i in b.infolist()]
if ea != eb or not ea:
    sys.exit(f"{sys.argv[1]} differs from {sys.argv[2]}")
print(f"{sys.argv[1]}: {len(ea)} entries, same as the command line's")
PY
}
# The command line's archives: ref/<name>-<model>.zip for each set of options.
reference() {
  local name="$1"; shift
  (cd "$tmp/ref" && "$prefix/bin/plyframe" -f "$mesh" "$@" -o "$name-mesh.zip" 2>/dev/null \
    && "$prefix/bin/plyframe" -f "$slices" "$@" -o "$name-slices.zip" 2>/dev/null)
}
reference plain
reference t05 -t 0.05
reference t05z -t 0.05 -z

# host NAME REF COMMAND...: the three runs in one fresh folder.
host() {
  local name="$1" ref="$2"; shift 2
  mkdir "$tmp/run-$name"
  (
    cd "$tmp/run-$name"
    run "$@" "$mesh" mesh.zip
    same_archive mesh.zip "$tmp/ref/$ref-mesh.zip"
    run "$@" "$slices" slices.zip >/dev/null
    same_archive slices.zip "$tmp/ref/$ref-slices.zip"
    local rc=0
    timeout 120 "$@" "$tmp/broken.stl" broken.zip >"$tmp/$name-broken.log" 2>&1 || rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && [ ! -e broken.zip ] \
      || { cat "$tmp/$name-broken.log"; echo "$name: the unreadable model did not end with an error (exit $rc)" >&2; exit 1; }
    echo "unreadable model: exit $rc: $(grep -m 1 broken.stl "$tmp/$name-broken.log")"
    # Nothing left behind but the two archives.
    [ "$(ls -A | tr '\n' ' ')" = "mesh.zip slices.zip " ] || { ls -A; echo "$name: files left behind" >&2; exit 1; }
  )
}

echo "== C++ host (find_package)"
for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  cmake -S "$root/examples/host/cpp" -B "$tmp/cpp-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DPLYFRAME_STATIC=$static >/dev/null
  cmake --build "$tmp/cpp-$kind" >/dev/null
done
readelf -d "$tmp/cpp-static/host_cpp" | grep -q libplyframe && { echo "static host needs libplyframe.so" >&2; exit 1; }
host cpp plain "$tmp/cpp-shared/host_cpp"
host cpp-static plain "$tmp/cpp-static/host_cpp" >/dev/null

echo "== C host (pkg-config; static by the README's line)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # flags
run cc -std=c11 -Wall -Wextra -Werror -o "$tmp/host_c" "$root/examples/host/c/host.c" \
  $(pkg-config --cflags --libs plyframe) -pthread
readelf -d "$tmp/host_c" | grep -q 'R.*PATH.*prefix/lib' || { echo "C host has no RUNPATH to the library" >&2; exit 1; }
run cc -std=c11 -o "$tmp/host_c_static" "$root/examples/host/c/host.c" -I"$prefix/include" \
  "$prefix/lib/libplyframe.a" -lspng -lexpat -lisal -lzip -lpolyclipping -lstdc++ -lm -pthread
host c t05z "$tmp/host_c"
host c-static t05z "$tmp/host_c_static" >/dev/null

echo "== Python host (the installed package)"
pydir="$(dirname "$(dirname "$(find "$prefix" -path '*-packages/plyframe/__init__.py' | head -n 1)")")"
[ -d "$pydir" ] || { echo "no Python package installed under $prefix" >&2; exit 1; }
export PYTHONPATH="$pydir"
host python t05 python3 "$root/examples/host/python/host.py"
echo "== Python package tests"
(cd "$tmp" && PLYFRAME_SOURCE_DIR="$root" python3 "$root/python/tests/test_plyframe.py" 2>&1)

# Go through cgo, where a Go toolchain is installed (Debian: golang-go).
if command -v go >/dev/null; then
  echo "== Go host (cgo, pkg-config)"
  host go plain go run "$root/examples/host/go/host.go"
fi

echo "== Exported symbols of the installed library"
bad="$(nm -D --defined-only -C "$prefix/lib/libplyframe.so.1" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' \
  | grep -v -E '^(plyframe_|plyframe::|(vtable|typeinfo|typeinfo name) for plyframe::)' || true)"
[ -z "$bad" ] || { echo "exported beyond the API:" >&2; echo "$bad" >&2; exit 1; }
echo "only plyframe_* and plyframe:: ($(nm -D --defined-only "$prefix/lib/libplyframe.so.1" | wc -l) symbols)"
