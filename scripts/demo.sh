#!/usr/bin/env bash
# Pitchwork without hardware or simulator: builds pitchwork, the stand-in and
# the button finder, then runs them against a virtual joystick with
# examples/Pitchwork.cfg (see scripts/demo.py). Linux.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build-native.sh" pitchwork sim-standin pitchwork-buttons
command -v python3 >/dev/null 2>&1 || { echo "The demo needs python3; please install it." >&2; exit 1; }
exec python3 "$root/scripts/demo.py" --bin "$root/build/run/bin" --config "$root/examples"
