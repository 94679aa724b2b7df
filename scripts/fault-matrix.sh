#!/usr/bin/env bash
# Builds the client's fault matrix and the stand-in and runs every case, or
# those named, each in a child process with a watchdog; prints a Markdown
# table (progress goes to standard error). Not part of CI.
#
#   bash scripts/fault-matrix.sh [--windows] [--via pipe|tcp] [CASE ...]
#
# --windows: the Windows build (MinGW-w64), run under Wine. --via: every case
# over that transport instead of each case's own.
set -uo pipefail
cd "$(dirname "$0")/.."

preset=linux
if [ "${1:-}" = "--windows" ]; then
  preset=windows
  shift
fi
mkdir -p build
log="build/fault-matrix-build-${preset}.log"
# The Windows preset leaves the benchmarks out; the fault matrix needs none of Google Benchmark.
if ! nice -n 10 cmake --preset "$preset" -DPITCHWORK_BENCHMARKS=ON >"$log" 2>&1 ||
  ! nice -n 10 cmake --build "build/${preset}" -j2 --target bench_fault_matrix sim-standin >>"$log" 2>&1; then
  tail -n 40 "$log"
  echo "FAILED: build (${log})"
  exit 1
fi
if [ "$preset" = linux ]; then
  if [ ! -x build/linux/bin/bench_fault_matrix ]; then
    echo "bench_fault_matrix was not built: it needs the tests (BUILD_TESTING)"
    exit 1
  fi
  exec nice -n 10 build/linux/bin/bench_fault_matrix "$@"
fi
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-pitchwork}" WINEDEBUG=-all
bash cmake/wine-prefix.sh >/dev/null
# The stand-in is found beside the program, in its folder.
cd build/windows/bin
nice -n 10 wine ./bench_fault_matrix.exe "$@"
status=$?
wineserver -w
exit $status
