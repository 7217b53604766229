#!/usr/bin/env bash
# Installs a built tree into a fresh temporary prefix and builds and runs the
# example hosts of examples/host/ against it, the way a host author meets the
# library: the C++ host through find_package (shared, then static with the
# private dependencies), the C host through pkg-config, the Python host
# through ctypes, and the Go host through cgo when Go is installed.  Each archive is checked against the installed command
# line's for the same model and settings (entry names and contents).
#   tools/host_examples.sh [build-dir]      (default: build/, the Release tree)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || { echo "host_examples: no configured tree in $build" >&2; exit 1; }
cmake --build "$build" --target plyframe_lib plyframe_shared plyframe >/dev/null

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
model="$root/examples/part.stl"
mkdir "$tmp/work"
cd "$tmp/work"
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
"$prefix/bin/plyframe" -f "$model" -o cli.zip 2>/dev/null
"$prefix/bin/plyframe" -f "$model" -t 0.05 -z -o cli-padded.zip 2>/dev/null

echo "== C++ host (find_package)"
for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  cmake -S "$root/examples/host/cpp" -B "$tmp/cpp-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DPLYFRAME_STATIC=$static >/dev/null
  cmake --build "$tmp/cpp-$kind" >/dev/null
done
readelf -d "$tmp/cpp-static/host_cpp" | grep -q libplyframe && { echo "static host needs libplyframe.so" >&2; exit 1; }
run "$tmp/cpp-shared/host_cpp" "$model" cpp.zip
same_archive cpp.zip cli.zip
run "$tmp/cpp-static/host_cpp" "$model" cpp-static.zip >/dev/null
same_archive cpp-static.zip cli.zip

echo "== C host (pkg-config)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$(cd "$(pkg-config --variable=libdir plyframe)" && pwd)"
# shellcheck disable=SC2046  # flags
run cc -std=c11 -Wall -Wextra -Werror -o "$tmp/host_c" "$root/examples/host/c/host.c" \
  $(pkg-config --cflags --libs plyframe) -Wl,-rpath,"$libdir"
run "$tmp/host_c" "$model" c.zip
same_archive c.zip cli-padded.zip

echo "== Python host (ctypes)"
run env PLYFRAME_LIB="$libdir/libplyframe.so.1" python3 "$root/examples/host/python/host.py" "$model" py.zip
same_archive py.zip cli.zip

# Go through cgo, where a Go toolchain is installed (Debian: golang-go).
if command -v go >/dev/null; then
  echo "== Go host (cgo, pkg-config)"
  run env CGO_LDFLAGS="-Wl,-rpath,$libdir" go run "$root/examples/host/go/host.go" "$model" go.zip
  same_archive go.zip cli.zip
fi
