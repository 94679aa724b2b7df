#!/usr/bin/env bash
# Builds the native program and starts it. Arguments go to pitchwork: the
# folder that holds Pitchwork.cfg (default: the current folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --native-only
cmake -S "$root" -B "$root/build/run" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPITCHWORK_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/run" -j2 --target pitchwork >/dev/null
exec "$root/build/run/bin/pitchwork" "$@"
