#!/usr/bin/env bash
# Shared set-up for ./plyframe and ./test.sh: install missing Debian packages,
# then configure and build one build tree.  Build chatter goes to <tree>/build.log.
# Usage (sourced): plyframe_install_deps [list-file...] (or plyframe_install_packages pkg...), then
#                  plyframe_build <build-dir> <cmake-build-type> "<targets>" [extra cmake args...]
set -euo pipefail

PLYFRAME_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# plyframe_install_deps [list-file...]   (default: tools/deps.txt)
plyframe_install_deps() {
  local lists=("$@")
  [ ${#lists[@]} -eq 0 ] && lists=("$PLYFRAME_ROOT/tools/deps.txt")
  local pkgs=()
  while read -r pkg; do
    [ -n "$pkg" ] && pkgs+=("$pkg")
  done < <(cat "${lists[@]}")
  plyframe_install_packages "${pkgs[@]}"
}

# plyframe_install_packages package...   installs those not installed yet
# (bench scripts name the tools they run this way).
plyframe_install_packages() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "plyframe: installing ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 \
      || { echo "plyframe: failed to install ${missing[*]}" >&2; return 1; }
  fi
}

# plyframe_build <build-dir> <build-type> "<target> [target...]" [cmake args...]
# PLYFRAME_WERROR=ON in the environment builds with warnings as errors.
plyframe_build() {
  local dir="$1" type="$2" targets="$3"; shift 3
  [ "${PLYFRAME_WERROR:-}" = ON ] && set -- "$@" -DPLYFRAME_WERROR=ON
  # A tree configured with other settings is configured afresh.
  local stamp="$type $*"
  if [ -f "$dir/build.ninja" ] && [ "$(cat "$dir/.plyframe-config" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  local log="$dir/build.log"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$PLYFRAME_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >"$log" 2>&1 \
      || { echo "plyframe: configure failed, see $log" >&2; tail -n 30 "$log" >&2; return 1; }
    printf '%s' "$stamp" > "$dir/.plyframe-config"
  fi
  # shellcheck disable=SC2086  # a list of targets
  cmake --build "$dir" --target $targets >>"$log" 2>&1 \
    || { echo "plyframe: build failed, see $log" >&2; grep -E 'error|Error' "$log" | head -n 30 >&2; return 1; }
}
