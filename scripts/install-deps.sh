#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake make g++ python3 libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev
          clang-14 libclang-rt-14-dev dpkg-dev
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64)
windows=yes
if [ "${1:-}" = "--native-only" ]; then
  packages=(cmake make g++ python3 libpugixml-dev)
  windows=no
elif [ "${1:-}" = "--packaging" ]; then
  packages=(cmake make g++ libpugixml-dev dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
            mingw-w64-x86-64-dev)
fi

# The Windows build compiles pugixml from Debian's source package.
fetch_pugixml_source() {
  [ "$windows" = yes ] && bash "$(dirname "${BASH_SOURCE[0]}")/fetch-pugixml-source.sh"
  return 0
}

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  fetch_pugixml_source
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fetch_pugixml_source
