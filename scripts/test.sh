#!/usr/bin/env bash
# Installs what is missing, builds Linux (plain, ASan+UBSan, TSan, libFuzzer)
# and Windows (MinGW-w64, tests under Wine) and runs every test. PITCHWORK_PRESETS picks a
# subset, e.g. PITCHWORK_PRESETS="linux windows".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

presets=${PITCHWORK_PRESETS:-"linux asan tsan fuzz windows"}
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME}/.wine-pitchwork}"

mkdir -p build
failed=()
# The Wine prefix is made once, alone, before anything may run under Wine.
case " $presets " in
  *" windows "*) bash cmake/wine-prefix.sh || failed+=("wine prefix") ;;
esac
for preset in $presets; do
  log="build/${preset}.log"
  echo "=== ${preset}: configure and build"
  if ! cmake --preset "$preset" >"$log" 2>&1 || ! cmake --build --preset "$preset" >>"$log" 2>&1; then
    tail -n 60 "$log"
    failed+=("${preset} (build)")
    continue
  fi
  if [ "$preset" = windows ]; then
    # Started here with its output sent away, the wineserver cannot hold
    # ctest's output pipes open.
    wineserver -p5 >/dev/null 2>&1 </dev/null
  fi
  echo "=== ${preset}: test"
  ctest --preset "$preset" || failed+=("${preset} (tests)")
  [ "$preset" = windows ] && wineserver -w
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
