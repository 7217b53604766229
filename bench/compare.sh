#!/usr/bin/env bash
# Side-by-side benchmark against a general-purpose slicer's resin (SLA) export.
#
#   bench/compare.sh [-r ROUNDS] [-t LAYER_MM] [mesh...]
#
# Meshes (made by bench/make_meshes.py): prism, pillars, voids by default;
# sphere10k, sphere100k, sphere1m show scaling at equal height.  Both tools
# get the same frame (1920 x 1080 px over 192 x 108 mm, landscape, no
# mirroring), the same layer height for every layer, the model centred on the
# plate, no supports, pad or elevation.  The runs alternate, ROUNDS times per
# mesh; the table shows the mean wall time and the peak resident memory.
# On the prism it also checks that both layer stacks cover the same area
# within 1 %, so that speed never comes from drawing less.
# PLYFRAME_BUILD_DIR names the Release tree to build and run (default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/setup.sh"

rounds=1
layer=0.05
while getopts "r:t:" o; do
  case "$o" in
    r) rounds="$OPTARG" ;;
    t) layer="$OPTARG" ;;
    *) echo "usage: $0 [-r ROUNDS] [-t LAYER_MM] [mesh...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
meshes=("$@")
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
display_width = 192
display_height = 108
display_pixels_x = 1920
display_pixels_y = 1080
display_orientation = landscape
display_mirror_x = 0
display_mirror_y = 0
bed_shape = 0x0,192x0,192x108,0x108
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
  ( cd "$dir" && /usr/bin/time -f '%M' -o "$dir/.rss" "$@" >"$dir/.log" 2>&1 )
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}' > "$dir/.wall"
  tail -n 1 "$dir/.rss" > "$dir/.rssk"
}

pngs() { unzip -l "$1" 2>/dev/null | awk '$4 ~ /\.png$/ && $4 !~ /thumbnail/ {n++} END {print n+0}'; }

printf '%-10s %7s %7s %9s %9s %9s %9s %8s %8s %7s\n' mesh layers peer_lay ply_s peer_s ply_ms/l peer_ms/l ply_MB peer_MB ratio
for m in "${meshes[@]}"; do
  stl="$work/meshes/$m.stl"
  ply_sum=0; peer_sum=0; ply_rss=0; peer_rss=0
  for ((i = 1; i <= rounds; i++)); do
    timed "$work/ply-$m" "$bin" -f "$stl" -t "$layer"
    timed "$work/peer-$m" prusa-slicer --export-sla --loglevel 1 --load "$work/sla.ini" --center 96,54 "$stl" -o "$work/peer-$m/out.sl1"
    ply_sum=$(awk -v a="$ply_sum" -v b="$(cat "$work/ply-$m/.wall")" 'BEGIN{print a+b}')
    peer_sum=$(awk -v a="$peer_sum" -v b="$(cat "$work/peer-$m/.wall")" 'BEGIN{print a+b}')
    ply_rss=$(awk -v a="$ply_rss" -v b="$(cat "$work/ply-$m/.rssk")" 'BEGIN{print (b>a)?b:a}')
    peer_rss=$(awk -v a="$peer_rss" -v b="$(cat "$work/peer-$m/.rssk")" 'BEGIN{print (b>a)?b:a}')
  done
  ply_layers=$(pngs "$work/ply-$m/frames.zip")
  peer_layers=$(pngs "$work/peer-$m/out.sl1")
  awk -v m="$m" -v l="$ply_layers" -v pl="$peer_layers" -v a="$ply_sum" -v b="$peer_sum" -v r="$rounds" \
      -v ra="$ply_rss" -v rb="$peer_rss" 'BEGIN {
    a /= r; b /= r
    printf "%-10s %7d %7d %9.2f %9.2f %9.2f %9.2f %8.1f %8.1f %6.1fx\n", m, l, pl, a, b,
           (l ? a * 1000 / l : 0), (pl ? b * 1000 / pl : 0), ra / 1024, rb / 1024, (a > 0 ? b / a : 0) }'
  if [ "$m" = prism ]; then
    read -r n1 c1 < <("$cov" "$work/ply-$m/frames.zip")
    read -r n2 c2 < <("$cov" "$work/peer-$m/out.sl1")
    awk -v n1="$n1" -v c1="$c1" -v n2="$n2" -v c2="$c2" 'BEGIN {
      a = c1 / n1; b = c2 / n2; d = (a - b) / b * 100
      printf "  area check (prism): plyframe %.0f px/layer, peer %.0f px/layer, difference %+.2f %% %s\n",
             a, b, d, (d < 1 && d > -1) ? "(within 1 %)" : "(OUTSIDE 1 %)" }'
  fi
done
