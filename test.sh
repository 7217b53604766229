#!/usr/bin/env bash
# Set up and run the whole test suite.
#   ./test.sh          Release build in build/
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   ./test.sh tsan     ThreadSanitizer in build-tsan/: the tests that run threads
#   ./test.sh MODE REGEX   only the tests whose names match REGEX
# PLYFRAME_TEST_TARGETS (e.g. "core_tests render_tests") limits what is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/tools/setup.sh"
mode="${1:-release}"
case "$mode" in
  release) dir="$here/build";      args=() ;;
  # clang, so that the same tree also builds the fuzz targets (fuzz/run.sh).
  asan)    dir="$here/build-asan"; args=(-DCMAKE_CXX_COMPILER=clang++ -DPLYFRAME_SANITIZE=address -DPLYFRAME_FUZZ=ON) ;;
  tsan)    dir="$here/build-tsan"; args=(-DPLYFRAME_SANITIZE=thread) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
type=Release
[ "$mode" != release ] && type=RelWithDebInfo
if [ "$mode" = release ]; then
  plyframe_install_deps
else
  plyframe_install_deps "$here/tools/deps.txt" "$here/tools/deps-sanitize.txt"
fi
# The test executables and the binary they run; benchmarks are built by bench/.
# The ThreadSanitizer tree has one executable, of the files whose tests run
# threads (tests/CMakeLists.txt), and runs the tests among them named here.
tests="base_tests log_tests png_tests pack_tests mesh_tests raster_tests render_tests convert_tests slc_tests svg_tests slice_tests api_tests cli_tests"
filter_default=""
if [ "$mode" = tsan ]; then
  tests="concurrency_tests"
  filter_default='CApiOutcome|CApiMisuse|HostControl|ConverterTest|WorkerPool|Concurrent|Kill|Pause|Embed|LogSink|JobStop|OutputLock|ArchiveTest|PackTest|Parallel|MeshRead'
fi
targets="${PLYFRAME_TEST_TARGETS:-$tests} plyframe"
# What cmake --install needs, after ./test.sh as after ./plyframe.
if [ "$mode" = release ]; then targets="$targets plyframe_installable"; fi
plyframe_build "$dir" "$type" "$targets" "${args[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$dir"
filter=()
regex="${2:-$filter_default}"
[ -n "$regex" ] && filter=(-R "$regex")
ctest --output-on-failure -j2 --timeout 600 "${filter[@]}"
