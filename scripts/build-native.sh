#!/usr/bin/env bash
# Builds native targets (arguments) into build/run with what the machine has:
# CMake 3.18 or later, make and a C++20 compiler. Only on Debian-like systems
# does it install what is missing; elsewhere it names what to install.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
min_cmake=3.18

cmake_ok() {
  command -v cmake >/dev/null 2>&1 || return 1
  local have
  have=$(cmake --version | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  [ -n "$have" ] && [ "$(printf '%s\n%s\n' "$min_cmake" "$have" | sort -V | head -n1)" = "$min_cmake" ]
}

# The first compiler that takes a small piece of C++20.
find_cxx() {
  local candidate
  for candidate in ${CXX:-} c++ g++ clang++; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    if printf '#include <span>\n#include <compare>\ntemplate <class T> concept Any = true;\nint main() { return 0; }\n' |
        "$candidate" -std=c++20 -x c++ -fsyntax-only - >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

debian_like() {
  [ -f /etc/debian_version ] && return 0
  [ -r /etc/os-release ] && grep -Eq '^(ID|ID_LIKE)=.*(debian|ubuntu)' /etc/os-release
}

if ! cmake_ok || ! command -v make >/dev/null 2>&1 || ! find_cxx >/dev/null; then
  if debian_like; then
    bash "$root/scripts/install-deps.sh" --native-only
  else
    cmake_ok || echo "Missing: CMake $min_cmake or later (found: $(cmake --version 2>/dev/null | head -n1 || echo none))." >&2
    command -v make >/dev/null 2>&1 || echo "Missing: make." >&2
    find_cxx >/dev/null || echo "Missing: a C++ compiler that takes -std=c++20." >&2
    echo "Pitchwork needs CMake $min_cmake or later, make, and a C++20 compiler (GCC 10 or later, or Clang 12" >&2
    echo "or later); the demo also needs python3. Install them with your system's package manager, e.g." >&2
    echo "  Fedora: sudo dnf install cmake make gcc-c++ python3" >&2
    echo "  Arch:   sudo pacman -S cmake make gcc python" >&2
    echo "  openSUSE: sudo zypper install cmake make gcc-c++ python3" >&2
    echo "then run this again." >&2
    exit 1
  fi
fi
cxx=$(find_cxx) || { echo "No C++20 compiler found (set CXX to one)." >&2; exit 1; }
# pitchwork-setup needs pugixml; without it the other programs still build.
if [ ! -f /usr/include/pugixml.hpp ] && debian_like; then
  bash "$root/scripts/install-deps.sh" --native-only
fi

log="$root/build/run.log"
mkdir -p "$root/build"
if ! { cmake -S "$root" -B "$root/build/run" -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
         -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPITCHWORK_BENCHMARKS=OFF &&
       cmake --build "$root/build/run" -j2 --target "$@"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "The build failed; the whole log is in $log." >&2
  exit 1
fi
