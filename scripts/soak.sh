#!/usr/bin/env bash
# The long run: the real pitchwork against the stand-in, with random presses,
# holds, centring runs, snapshots, every fault the stand-in plays and the
# controller unplugged and back (see scripts/soak.py). The plain build for the
# minutes given (default 60), then the ASan+UBSan and TSan builds for a sixth
# of that each (at least one minute). Linux; not part of CI.
#
#   bash scripts/soak.sh [MINUTES]
#   PITCHWORK_SOAK_BUILDS="linux" bash scripts/soak.sh 5     only the plain build
set -uo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-60}"
builds="${PITCHWORK_SOAK_BUILDS:-linux asan tsan}"
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"

status=0
for preset in $builds; do
  log="build/soak-build-${preset}.log"
  mkdir -p build
  if ! nice -n 10 cmake --preset "$preset" >"$log" 2>&1 ||
    ! nice -n 10 cmake --build --preset "$preset" -j2 --target pitchwork sim-standin >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: build of ${preset} (${log})"
    status=1
    continue
  fi
  seconds=$(python3 -c "m=float('$minutes'); print(int(m*60 if '$preset'=='linux' else max(60, m*10)))")
  label="plain build"
  [ "$preset" = "asan" ] && label="ASan+UBSan build"
  [ "$preset" = "tsan" ] && label="TSan build"
  echo
  # Reports go to the programs' standard error, which the soak reads; a leak
  # check at each program's end, and no stop at the first report.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=0" UBSAN_OPTIONS="print_stacktrace=1" \
    TSAN_OPTIONS="halt_on_error=0" \
    python3 scripts/soak.py --bin "build/${preset}/bin" --config examples --seconds "$seconds" \
    --label "$label" || status=1
done
exit $status
