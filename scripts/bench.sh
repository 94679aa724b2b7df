#!/usr/bin/env bash
# Measures Pitchwork: builds what the measurements need (the linux preset,
# RelWithDebInfo, benchmarks on) and prints one Markdown table, each figure
# beside a floor measured in the same run (see scripts/bench.py). Linux.
#
#   bash scripts/bench.sh [--quick] [--repeats N] [--presses N] [--part controllers|hold]
#
# --quick: one short repeat of everything, a smoke run of a few seconds.
# --part controllers: only idle CPU and press to wire, with one and with two
# controllers. --part hold: only idle CPU with hold repeat on and CPU while a
# held button repeats, each beside its floor.
# Needs python3 and Google Benchmark (libbenchmark-dev, which
# scripts/install-deps.sh installs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

log="build/bench-build.log"
mkdir -p build
targets=(pitchwork sim-standin bench_floors bench_client_step_allocations bench_client_transport)
if ! { cmake --preset linux -DPITCHWORK_BENCHMARKS=ON && cmake --build build/linux -j2 --target "${targets[@]}"; } \
    >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "bench: the build failed (the whole log: $log)" >&2
  exit 1
fi
exec python3 "$root/scripts/bench.py" --bin "$root/build/linux/bin" "$@"
