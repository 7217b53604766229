#!/usr/bin/env bash
# Side-by-side benchmark against a general-purpose slicer's resin (SLA) export.
#
#   bench/compare.sh [-r ROUNDS] [-t LAYER_MM] [--frame 1080p|4k|8k|12k] [mesh...]
#
# Meshes (made by bench/make_meshes.py): prism, pillars, voids by default;
# sphere10k, sphere100k, sphere1m show scaling at equal height, block lights
# about 45 % of a 1080p frame, rings (578k triangles of chain links, up to 80
# contours a layer) loads the slicer, sponge is edge-dense (a Menger sponge:
# hundreds of square holes a layer).  Both tools get the same frame, in pixels and
# in millimetres (--frame: 1080p 1920 x 1080 at 100 um, the default; 4k
# 3840 x 2160 at 50 um; 8k 7680 x 4320 at 30 um; 12k 11520 x 5120 at
# 19 um), landscape, no mirroring, the same layer height for every layer,
# the model centred on the plate, no supports, pad or elevation.  The table
# adds user and system CPU seconds of the plyframe runs.  The runs alternate, ROUNDS times per
# mesh; the table shows the mean wall time and the peak resident memory.
# On the prism it also checks that both layer stacks cover the same area
# within 1 %, so that speed never comes from drawing less.
# PLYFRAME_BUILD_DIR names the Release tree to build and run (default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"

usage="usage: $0 [-r ROUNDS] [-t LAYER_MM] [--frame 1080p|4k|8k|12k] [mesh...]"
rounds=1
layer=0.05
frame=1080p
meshes=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r) rounds="$2"; shift 2 ;;
    -t) layer="$2"; shift 2 ;;
    --frame) frame="$2"; shift 2 ;;
    --frame=*) frame="${1#--frame=}"; shift ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) meshes+=("$1"); shift ;;
  esac
done
# Frame: pixels and pixel size in micrometres; the plate in millimetres follows.
case "$frame" in
  1080p) px_w=1920; px_h=1080; um=100 ;;
  4k) px_w=3840; px_h=2160; um=50 ;;
  8k) px_w=7680; px_h=4320; um=30 ;;
  12k) px_w=11520; px_h=5120; um=19 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
mm_w=$(awk -v p="$px_w" -v u="$um" 'BEGIN{printf "%g", p * u / 1000}')
mm_h=$(awk -v p="$px_h" -v u="$um" 'BEGIN{printf "%g", p * u / 1000}')
[ ${#meshes[@]} -eq 0 ] && meshes=(prism pillars voids)

plyframe_install_deps
for pkg in prusa-slicer time unzip python3; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    echo "installing $pkg" >&2
    apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1
  fi
done
build="${PLYFRAME_BUILD_DIR:-$root/build}"
plyframe_build "$build" Release plyframe
plyframe_build "$build" Release png_coverage
bin="$build/plyframe"
cov="$build/bench/png_coverage"
work="${PLYFRAME_BENCH_DIR:-/tmp/plyframe-compare}"
mkdir -p "$work/meshes"
python3 "$root/bench/make_meshes.py" "$work/meshes" "${meshes[@]}" >/dev/null

cat > "$work/sla.ini" <<INI
printer_technology = SLA
display_width = $mm_w
display_height = $mm_h
display_pixels_x = $px_w
display_pixels_y = $px_h
display_orientation = landscape
display_mirror_x = 0
display_mirror_y = 0
bed_shape = 0x0,${mm_w}x0,${mm_w}x${mm_h},0x${mm_h}
max_print_height = 250
supports_enable = 0
pad_enable = 0
support_object_elevation = 0
layer_height = $layer
initial_layer_height = $layer
INI

# timed RUNDIR CMD... : wall seconds and peak RSS (KB) into RUNDIR/{wall,rss}
timed() {
  local dir="$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  local t0 t1
  t0=$(date +%s.%N)
  ( cd "$dir" && /usr/bin/time -f '%M %U %S' -o "$dir/.rss" "$@" >"$dir/.log" 2>&1 )
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}' > "$dir/.wall"
  tail -n 1 "$dir/.rss" | awk '{print $1}' > "$dir/.rssk"
  tail -n 1 "$dir/.rss" | awk '{print $2, $3}' > "$dir/.cpu"
}

pngs() { unzip -l "$1" 2>/dev/null | awk '$4 ~ /\.png$/ && $4 !~ /thumbnail/ {n++} END {print n+0}'; }

echo "frame $frame: $px_w x $px_h px, $um um, $mm_w x $mm_h mm"
printf '%-10s %7s %7s %9s %9s %9s %9s %8s %8s %7s %7s %7s\n' mesh layers peer_lay ply_s peer_s ply_ms/l peer_ms/l ply_MB peer_MB ratio ply_usr ply_sys
for m in "${meshes[@]}"; do
  stl="$work/meshes/$m.stl"
  ply_sum=0; peer_sum=0; ply_rss=0; peer_rss=0; ply_usr=0; ply_sys=0
  for ((i = 1; i <= rounds; i++)); do
    timed "$work/ply-$m" "$bin" -f "$stl" -t "$layer" -w "$px_w" -e "$px_h" -r "$um"
    timed "$work/peer-$m" prusa-slicer --export-sla --loglevel 1 --load "$work/sla.ini" \
      --center "$(awk -v w="$mm_w" -v h="$mm_h" 'BEGIN{printf "%g,%g", w / 2, h / 2}')" "$stl" -o "$work/peer-$m/out.sl1"
    read -r u sy < "$work/ply-$m/.cpu"
    ply_usr=$(awk -v a="$ply_usr" -v b="$u" 'BEGIN{print a+b}')
    ply_sys=$(awk -v a="$ply_sys" -v b="$sy" 'BEGIN{print a+b}')
    ply_sum=$(awk -v a="$ply_sum" -v b="$(cat "$work/ply-$m/.wall")" 'BEGIN{print a+b}')
    peer_sum=$(awk -v a="$peer_sum" -v b="$(cat "$work/peer-$m/.wall")" 'BEGIN{print a+b}')
    ply_rss=$(awk -v a="$ply_rss" -v b="$(cat "$work/ply-$m/.rssk")" 'BEGIN{print (b>a)?b:a}')
    peer_rss=$(awk -v a="$peer_rss" -v b="$(cat "$work/peer-$m/.rssk")" 'BEGIN{print (b>a)?b:a}')
  done
  ply_layers=$(pngs "$work/ply-$m/frames.zip")
  peer_layers=$(pngs "$work/peer-$m/out.sl1")
  awk -v m="$m" -v l="$ply_layers" -v pl="$peer_layers" -v a="$ply_sum" -v b="$peer_sum" -v r="$rounds" \
      -v ra="$ply_rss" -v rb="$peer_rss" -v us="$ply_usr" -v sy="$ply_sys" 'BEGIN {
    a /= r; b /= r
    printf "%-10s %7d %7d %9.2f %9.2f %9.2f %9.2f %8.1f %8.1f %6.1fx %7.2f %7.2f\n", m, l, pl, a, b,
           (l ? a * 1000 / l : 0), (pl ? b * 1000 / pl : 0), ra / 1024, rb / 1024, (a > 0 ? b / a : 0),
           us / r, sy / r }'
  if [ "$m" = prism ]; then
    read -r n1 c1 < <("$cov" "$work/ply-$m/frames.zip")
    read -r n2 c2 < <("$cov" "$work/peer-$m/out.sl1")
    awk -v n1="$n1" -v c1="$c1" -v n2="$n2" -v c2="$c2" 'BEGIN {
      a = c1 / n1; b = c2 / n2; d = (a - b) / b * 100
      printf "  area check (prism): plyframe %.0f px/layer, peer %.0f px/layer, difference %+.2f %% %s\n",
             a, b, d, (d < 1 && d > -1) ? "(within 1 %)" : "(OUTSIDE 1 %)" }'
  fi
done
