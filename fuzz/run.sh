#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer + UBSan) and
# runs each for SECONDS (default 30) on its corpus: seeds from examples/,
# tests/data/, fuzz/seeds/<target>/ and fuzz/regressions/<target>/ (every
# crash found is kept there and replayed first).  New corpus entries go to
# fuzz/corpus-<target>/.
#   fuzz/run.sh [SECONDS] [target...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
secs="${1:-30}"; shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(stl stl_ascii slc svg mask log threemf obj)

plyframe_install_deps "$root/tools/deps.txt" "$root/tools/deps-sanitize.txt"
# The same tree as `./test.sh asan`: clang, ASan + UBSan, coverage for libFuzzer.
build="$root/build-asan"
plyframe_build "$build" RelWithDebInfo "$(printf '%s_fuzz ' "${targets[@]}")" \
  -DCMAKE_CXX_COMPILER=clang++ -DPLYFRAME_SANITIZE=address -DPLYFRAME_FUZZ=ON

seeds() {
  ls "$root/fuzz/seeds/$1"/* 2>/dev/null || true
  case "$1" in
    stl) ls "$root"/examples/*.stl "$root"/tests/data/*.stl 2>/dev/null ;;
    slc) ls "$root"/examples/*.slc "$root"/tests/data/*.slc 2>/dev/null ;;
    svg) ls "$root"/examples/*.svg "$root"/tests/data/*.svg 2>/dev/null ;;
    mask) ls "$root"/tests/data/*.png 2>/dev/null ;;
    threemf) ls "$root"/examples/*.3mf 2>/dev/null ;;
    obj) ls "$root"/examples/*.obj 2>/dev/null ;;
    log) ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  corpus="$root/fuzz/corpus-$t"
  regress="$root/fuzz/regressions/$t"
  mkdir -p "$corpus" "$regress"
  while read -r s; do [ -n "$s" ] && cp -n "$s" "$corpus/" 2>/dev/null || true; done < <(seeds "$t")
  # Known crashers first: each must now pass.
  if compgen -G "$regress/*" >/dev/null; then
    "$build/fuzz/${t}_fuzz" -close_fd_mask=2 "$regress"/* >/dev/null 2>&1 || {
      echo "$t: a regression input fails again" >&2; status=1; }
  fi
  log="$build/$t.log"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  if "$build/fuzz/${t}_fuzz" -max_total_time="$secs" -timeout=20 -rss_limit_mb=4096 -max_len=262144 \
       "${dict[@]}" -close_fd_mask=2 -artifact_prefix="$build/$t-" "$corpus" "$regress" >"$log" 2>&1; then
    echo "$t: $(grep -Eo '#[0-9]+[[:space:]]+DONE.*' "$log" | tail -n 1 || tail -n 1 "$log")"
  else
    echo "$t: FAILED — see $log and $build/$t-*" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 5 >&2
    status=1
  fi
done
exit $status
