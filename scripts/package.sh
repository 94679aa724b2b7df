#!/usr/bin/env bash
# Makes the release packages into dist/: Pitchwork-<version>-win64.zip (the
# MinGW-w64 cross build, static) and pitchwork-<version>-linux-x86_64.tar.gz.
# Installs what is missing (Debian packages) first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --packaging
mkdir -p "$root/dist" "$root/build"

package() { # build folder, then configure arguments
  local build="$1"
  shift
  local log="$build.log"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPITCHWORK_BENCHMARKS=OFF "$@" &&
         cmake --build "$build" -j2 &&
         (cd "$build" && cpack -B "$root/dist"); } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Packaging failed; the whole log is in $log." >&2
    exit 1
  fi
}

package "$root/build/package-linux"
package "$root/build/package-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
rm -rf "$root/dist/_CPack_Packages"
ls -1 "$root"/dist/*.zip "$root"/dist/*.tar.gz
