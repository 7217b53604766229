#!/usr/bin/env bash
# Print corrections against a general slicer's resin (SLA) export, as
# bench/compare.sh runs it (same frame and pixel size, 0.05 mm layers, the
# model centred, no supports or pad): for each mesh, plyframe with
# --xy-offset d against the peer's absolute_correction d (d = -0.1, -0.05,
# 0.05, 0.1), --elephant-foot 0.2 against elefant_foot_compensation 0.2
# (layer 1 only), and --aa-gamma 0 against gamma_correction 0.  Per case:
# per-layer IoU of the grey levels and lit-area difference (bench/layers_iou;
# the peer's images are compared mirrored top-bottom and shifted by the layer
# offset that matches the plain runs best).  Each case also gives the worst
# layer among those where the plain runs agree (IoU >= 0.99): where the two
# slicers' planes fall on either side of a level face, or cut a sphere's
# cap at other heights, their layers differ with or without corrections.
#
#   bench/corrections_peer.sh [--frame 1080p|8k] [mesh...]   (default: prism pillars voids)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"
frame=1080p meshes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --frame) frame="$2"; shift 2 ;;
    *) meshes+=("$1"); shift ;;
  esac
done
[ ${#meshes[@]} -eq 0 ] && meshes=(prism pillars voids)
case "$frame" in
  1080p) px_w=1920; px_h=1080; um=100 ;;
  8k) px_w=7680; px_h=4320; um=30 ;;
  *) echo "unknown frame $frame" >&2; exit 2 ;;
esac
mm_w=$(awk -v p="$px_w" -v u="$um" 'BEGIN{printf "%g", p * u / 1000}')
mm_h=$(awk -v p="$px_h" -v u="$um" 'BEGIN{printf "%g", p * u / 1000}')
layer=0.05
plyframe_install_deps
for pkg in prusa-slicer unzip python3; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1
done
build="${PLYFRAME_BUILD_DIR:-$root/build}"
plyframe_build "$build" Release plyframe
plyframe_build "$build" Release layers_iou
bin="$build/plyframe" iou="$build/bench/layers_iou"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-corrections-peer}"
mkdir -p "$work/meshes"
python3 "$root/bench/make_meshes.py" "$work/meshes" "${meshes[@]}" >/dev/null

# peer DIR MESH [name = value ...]: the peer's archive DIR/out.sl1
peer() {
  local dir="$1" stl="$2"; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  # The case's own settings first; a base setting of the same name is left out.
  {
    printf '%s\n' "$@"
    printf '%s\n' "printer_technology = SLA" "display_width = $mm_w" "display_height = $mm_h" \
      "display_pixels_x = $px_w" "display_pixels_y = $px_h" "display_orientation = landscape" \
      "display_mirror_x = 0" "display_mirror_y = 0" "bed_shape = 0x0,${mm_w}x0,${mm_w}x${mm_h},0x${mm_h}" \
      "max_print_height = 250" "supports_enable = 0" "pad_enable = 0" "support_object_elevation = 0" \
      "layer_height = $layer" "initial_layer_height = $layer" "elefant_foot_compensation = 0"
  } | awk -F' = ' '!seen[$1]++' > "$dir/sla.ini"
  prusa-slicer --export-sla --loglevel 1 --load "$dir/sla.ini" \
    --center "$(awk -v w="$mm_w" -v h="$mm_h" 'BEGIN{printf "%g,%g", w / 2, h / 2}')" "$stl" -o "$dir/out.sl1" \
    >"$dir/log" 2>&1
}
# ply DIR MESH [option ...]: plyframe's archive DIR/frames.zip
ply() {
  local dir="$1" stl="$2"; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  ( cd "$dir" && "$bin" -f "$stl" -t "$layer" -w "$px_w" -e "$px_h" -r "$um" "$@" >log 2>&1 )
}

# agreeing OUTPUT: the worst layer of a --per-layer OUTPUT among the layers
# listed in $work/agree (those where the plain runs agree).
agreeing() {
  awk 'NR == FNR { ok[$1] = 1; next }
       $1 == "layer" && ($2 in ok) { n++; if (n == 1 || $4 < m) m = $4; if ($6 > d) d = $6 }
       END { printf "where plain agrees (%d): min_iou %.5f max_area_diff_pct %.2f", n, m, d }' "$work/agree" - <<< "$1"
}
# compare A B [layers_iou options]: the summary, then the worst agreeing layer
compare() {
  local out
  out=$("$iou" "$@" --per-layer)
  printf '%s | %s' "$(tail -n 1 <<< "$out")" "$(agreeing "$out")"
}

printf '%-8s %-22s %s\n' mesh case result
for m in "${meshes[@]}"; do
  stl="$work/meshes/$m.stl"
  ply "$work/ply-plain" "$stl"
  peer "$work/peer-plain" "$stl"
  # The layer offset and orientation that match the uncorrected runs best.
  best="" bestFlip="" bestIou=-1
  for flip in "" --flip-y; do
    for s in -1 0 1; do
      r=$("$iou" "$work/ply-plain/frames.zip" "$work/peer-plain/out.sl1" $flip --shift "$s")
      v=$(awk '{print $6}' <<< "$r")
      if awk -v a="$v" -v b="$bestIou" 'BEGIN{exit !(a > b)}'; then best="$flip --shift $s"; bestFlip="$flip"; bestIou="$v"; fi
    done
  done
  plain=$("$iou" "$work/ply-plain/frames.zip" "$work/peer-plain/out.sl1" $best --per-layer)
  awk '$1 == "layer" && $4 >= 0.99 { print $2 }' <<< "$plain" > "$work/agree"
  printf '%-8s %-22s %s   (%s) | agreeing layers: %s\n' "$m" plain "$(tail -n 1 <<< "$plain")" "$best" \
    "$(wc -l < "$work/agree")"
  for d in -0.1 -0.05 0.05 0.1; do
    ply "$work/ply" "$stl" --xy-offset "$d"
    peer "$work/peer" "$stl" "absolute_correction = $d"
    printf '%-8s %-22s %s\n' "$m" "xy-offset $d" "$(compare "$work/ply/frames.zip" "$work/peer/out.sl1" $best)"
  done
  ply "$work/ply" "$stl" --elephant-foot 0.2
  peer "$work/peer" "$stl" "elefant_foot_compensation = 0.2" "elefant_foot_min_width = 0.2"
  printf '%-8s %-22s %s\n' "$m" "elephant-foot 0.2 (L1)" \
    "$(compare "$work/ply/frames.zip" "$work/peer/out.sl1" $bestFlip --first 1)"
  ply "$work/ply" "$stl" --aa-gamma 0
  peer "$work/peer" "$stl" "gamma_correction = 0"
  printf '%-8s %-22s %s\n' "$m" "aa-gamma 0" "$(compare "$work/ply/frames.zip" "$work/peer/out.sl1" $best)"
done
