#!/usr/bin/env bash
# Decoded pixels and log records of two plyframe builds, side by side, over
# the bench meshes: every layer image must decode to the same pixels and the
# log records (sorted, timings left out) must be the same.
#
#   bench/frames_diff.sh BEFORE_BINARY AFTER_BINARY [mesh...]
#
# Meshes (bench/make_meshes.py): prism pillars voids sphere10k block by
# default.  Frames: 1080p (-w 1920 -e 1080 -r 100 -t 0.2), 8k (-w 7680
# -e 4320 -r 30 -t 1) and tall (-w 200 -e 2400 -r 100 -t 0.2, narrower than
# half its height, so that a wall as wide as the frame still leaves pixels to
# dim; the wider meshes are clipped).  Settings per frame: plain; checkerboard
# (-d 1 -a 40) and homogeneous (-d 2 -a 30) dimming, each with wall 0, wall 3
# and a wall of the frame's width; and a mask (public/plates/mask.png in the
# run directory: a smooth correction image at frame size).  FRAMES_DIFF_FRAMES
# names the frames to run (default "1080p 8k tall").
# Each case runs the two binaries one after the other; the table gives the
# layers compared, the verdicts (zip: whether the archives have the same
# size, i.e. most likely the same PNG bytes) and the user CPU seconds of
# each run.  Exit
# status 1 when any case differs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
[ $# -ge 2 ] || { echo "usage: $0 BEFORE_BINARY AFTER_BINARY [mesh...]" >&2; exit 2; }
before="$(realpath "$1")" after="$(realpath "$2")"
shift 2
meshes=("$@")
[ ${#meshes[@]} -eq 0 ] && meshes=(prism pillars voids sphere10k block)
read -r -a frames <<< "${FRAMES_DIFF_FRAMES:-1080p 8k tall}"
build="${PLYFRAME_BUILD_DIR:-$root/build}"
plyframe_build "$build" Release frames_diff
diff_tool="$build/bench/frames_diff"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-frames-diff}"
mkdir -p "$work/meshes" "$work/masks"
python3 "$root/bench/make_meshes.py" "$work/meshes" "${meshes[@]}" >/dev/null

# mask W H FILE: a smooth RGB correction image, darker towards the corners.
mask() {
  [ -s "$3" ] && return
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zlib
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
a = [round(40 * ((x - w / 2) / (w / 2)) ** 2) for x in range(w)]
rows = {}
def row(b):
    if b not in rows:
        out = bytearray(b"\0")
        for ax in a:
            v = max(0, 255 - ax - b)
            out += bytes((v, max(0, v - 3), max(0, v - 6)))
        rows[b] = bytes(out)
    return rows[b]
raw = b"".join(row(round(30 * ((y - h / 2) / (h / 2)) ** 2)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
open(path + ".tmp", "wb").write(png)
PY
  mv "$3.tmp" "$3"
}

# run BINARY DIR MASK ARGS...: one conversion in a fresh DIR; user CPU
# seconds into DIR/.cpu, the log (standard output and error) into DIR/.log.
run() {
  local bin="$1" dir="$2" maskfile="$3"
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "$maskfile" ]; then
    mkdir -p "$dir/public/plates"
    cp "$maskfile" "$dir/public/plates/mask.png"
  fi
  ( cd "$dir" && /usr/bin/time -f '%U' -o .cpu "$bin" "$@" >.log 2>&1 )
}

# The log records without their time stamps, timings and archive size (new
# PNG bytes for the same pixels change it; the zip column compares it),
# sorted.
records() {
  sed -E -e 's/^[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9:.]+ //' -e 's/wall [0-9.]+ s/wall - s/g' \
    -e 's/(archive [^ ]+) [0-9]+ bytes/\1 - bytes/g' "$1" | LC_ALL=C sort
}

failed=0
printf '%-10s %-6s %-14s %7s %-7s %-5s %-5s %8s %8s\n' mesh frame setting layers pixels log zip cpu_bef cpu_aft
for frame in "${frames[@]}"; do
  case "$frame" in
    1080p) geo=(-w 1920 -e 1080 -r 100 -t 0.2); width=1920; height=1080 ;;
    8k) geo=(-w 7680 -e 4320 -r 30 -t 1); width=7680; height=4320 ;;
    tall) geo=(-w 200 -e 2400 -r 100 -t 0.2); width=200; height=2400 ;;
    *) echo "unknown frame $frame" >&2; exit 2 ;;
  esac
  maskfile="$work/masks/$frame.png"
  mask "$width" "$height" "$maskfile"
  settings=("plain|" "mask|mask"
            "d1-wall0|-d 1 -a 40 -l 0" "d1-wall3|-d 1 -a 40 -l 3" "d1-wall$width|-d 1 -a 40 -l $width"
            "d2-wall0|-d 2 -a 30 -l 0" "d2-wall3|-d 2 -a 30 -l 3" "d2-wall$width|-d 2 -a 30 -l $width")
  for m in "${meshes[@]}"; do
    for s in "${settings[@]}"; do
      name="${s%%|*}" opts="${s#*|}" use=""
      if [ "$opts" = mask ]; then opts=""; use="$maskfile"; fi
      # shellcheck disable=SC2086  # the options are words
      run "$before" "$work/before" "$use" -f "$work/meshes/$m.stl" "${geo[@]}" $opts
      # shellcheck disable=SC2086
      run "$after" "$work/after" "$use" -f "$work/meshes/$m.stl" "${geo[@]}" $opts
      verdict=$("$diff_tool" "$work/before/frames.zip" "$work/after/frames.zip" | tail -n 1) || true
      layers=$(awk '{print $1 + $3}' <<< "$verdict")
      pixels=same
      [[ "$verdict" == *" 0 different" ]] || { pixels=DIFFER; failed=1; }
      logs=same
      if ! cmp -s <(records "$work/before/.log") <(records "$work/after/.log"); then
        logs=DIFFER
        failed=1
        { diff <(records "$work/before/.log") <(records "$work/after/.log") || true; } | head -n 6 | sed 's/^/    /'
      fi
      zip=same
      [ "$(stat -c %s "$work/before/frames.zip")" = "$(stat -c %s "$work/after/frames.zip")" ] || zip=size
      printf '%-10s %-6s %-14s %7s %-7s %-5s %-5s %8s %8s\n' "$m" "$frame" "$name" "$layers" "$pixels" "$logs" \
        "$zip" "$(cat "$work/before/.cpu")" "$(cat "$work/after/.cpu")"
    done
  done
done
[ "$failed" -eq 0 ] && echo "all cases: identical pixels and log records" || echo "some cases differ"
exit "$failed"
