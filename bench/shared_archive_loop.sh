#!/usr/bin/env bash
# Two jobs in different working directories writing the same archive, over
# and over: every run must end with a whole archive and status 0 under
# --exit-status (one run's clean-up of abandoned temporaries must never take
# the other's live one).
#   bench/shared_archive_loop.sh [RUNS_PER_SIDE]      (default 300)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
plyframe_install_deps
build="${PLYFRAME_BUILD_DIR:-$root/build}"
plyframe_build "$build" Release plyframe
bin="$build/plyframe"
runs="${1:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/b" "$work/shared"
cp "$root/examples/part.stl" "$work/a/"
cp "$root/examples/part.stl" "$work/b/"
side() {
  local dir="$1" fails=0
  for ((i = 0; i < runs; i++)); do
    if ! (cd "$dir" && "$bin" -f part.stl -w 320 -e 240 -o ../shared/out.zip --exit-status 2>"$dir/log.$i" >/dev/null); then
      fails=$((fails + 1))
      echo "$dir run $i failed: $(grep -h Error "$dir/log.$i" | head -2)" >&2
    else
      rm -f "$dir/log.$i"
    fi
  done
  echo "$fails" > "$dir/fails"
}
side "$work/a" &
side "$work/b" &
wait
fails=$(($(cat "$work/a/fails") + $(cat "$work/b/fails")))
left=$(find "$work/shared" -name '.zip-*' | wc -l)
unzip -tq "$work/shared/out.zip" >/dev/null && valid=yes || valid=no
echo "runs: $((2 * runs)), failed: $fails, temporaries left: $left, final archive valid: $valid"
[ "$fails" -eq 0 ] && [ "$left" -eq 0 ] && [ "$valid" = yes ]
