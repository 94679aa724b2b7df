#!/usr/bin/env bash
# Builds the native program and starts it. Arguments go to pitchwork: the
# folder that holds Pitchwork.cfg (default: the current folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build-native.sh" pitchwork pitchwork-buttons sim-standin
exec "$root/build/run/bin/pitchwork" "$@"
