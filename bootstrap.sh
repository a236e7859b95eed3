#!/usr/bin/env bash
# Set-up on a fresh Debian 12 machine, then one job:
#   ./bootstrap.sh        install what is missing, build, rip the bundled example routine
#   ./bootstrap.sh test   install what is missing, build, run every test
#   ./bootstrap.sh gui [FILE]   install what is missing, build, start the desktop dialog (on FILE)
#   ./bootstrap.sh package      install what is missing, build, make the Debian package in build/
set -euo pipefail
cd "$(dirname "$0")"
job=${1:-run}

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev qt6-base-dev
  gcc-mingw-w64-i686 mingw-w64-i686-dev binutils
  libcapstone-dev libzydis-dev capstone-tool zydis-tools libunicorn-dev
  llvm-16 python3 python3-pefile
  clang lld libclang-rt-14-dev
  xvfb xauth hyperfine gnuplot-nox librsvg2-bin
  dpkg-dev help2man desktop-file-utils shared-mime-info
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build=${ZENTRIK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DZENTRIK_WERROR=ON >&2
cmake --build "$build" >&2

case "$job" in
  run)
    # The bundled example's licence check, from its address in the symbol file of this build.
    start=$(awk '$2 == "check_serial" { print $1 }' "$build/fixtures/ripme.syms")
    "$build/zentrik" rip "$build/fixtures/ripme.exe" --start "$start" --identifier check_serial --auto
    ;;
  test)
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
    .ci/sanitize.sh
    .ci/fuzz.sh
    ;;
  gui)
    exec "$build/orlex-zentrik" "${@:2}"
    ;;
  package)
    (cd "$build" && cpack -G DEB)
    ;;
  *)
    echo "usage: $0 [run|test|gui [FILE]|package]" >&2
    exit 2
    ;;
esac
