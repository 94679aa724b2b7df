#!/usr/bin/env bash
# Builds the client's fault matrix and the stand-in (linux preset) and runs
# every case, or those named, each in a child process with a watchdog; prints
# a Markdown table (progress goes to standard error). Not part of CI.
#
#   bash scripts/fault-matrix.sh [CASE ...]
set -uo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
log=build/fault-matrix-build.log
if ! nice -n 10 cmake --preset linux >"$log" 2>&1 ||
  ! nice -n 10 cmake --build build/linux -j2 --target bench_fault_matrix sim-standin >>"$log" 2>&1; then
  tail -n 40 "$log"
  echo "FAILED: build (${log})"
  exit 1
fi
if [ ! -x build/linux/bin/bench_fault_matrix ]; then
  echo "bench_fault_matrix was not built: it needs Google Benchmark (libbenchmark-dev) and the tests (BUILD_TESTING)"
  exit 1
fi
exec nice -n 10 build/linux/bin/bench_fault_matrix "$@"
