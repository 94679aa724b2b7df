#!/usr/bin/env bash
# Runs every fuzz target in fuzz/ for a long time, one after the other, and
# keeps what they find: the new inputs that add coverage are merged into
# fuzz/corpus/NAME/ (the seeds CI's short runs start from), and a crashing
# input is left in build/fuzz/long/NAME/ for a look (and to be added to the
# corpus once mended). Not part of CI.
#
#   bash scripts/fuzz-long.sh [executions]     (default 10000000 per target)
#
# PITCHWORK_FUZZ_TARGETS="sim_message receive_framing" picks a subset;
# PITCHWORK_FUZZ_SECONDS=N ends each run after N seconds if it is still going.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10000000}
max_len=4096
build=build/fuzz
work=${build}/long
nice=(nice -n "${PITCHWORK_NICE:-15}")

mkdir -p "$work"
if ! "${nice[@]}" cmake --preset fuzz >"${work}/build.log" 2>&1 ||
  ! "${nice[@]}" cmake --build "$build" -j2 >>"${work}/build.log" 2>&1; then
  tail -n 40 "${work}/build.log"
  echo "FAILED: build of the fuzz preset (${work}/build.log)"
  exit 1
fi

targets=${PITCHWORK_FUZZ_TARGETS:-$(for f in fuzz/*.cpp; do basename "$f" .cpp; done)}

# The settings reader works on real files: keep them in memory, not on disk.
scratch=$(mktemp -d /dev/shm/pitchwork-fuzz-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

summary=()
failed=()
for name in $targets; do
  program="${build}/bin/fuzz_${name}"
  corpus="fuzz/corpus/${name}"
  found="${work}/${name}/found"
  log="${work}/${name}/run.log"
  rm -rf "${work:?}/${name}"
  mkdir -p "$corpus" "$found"
  echo "=== ${name}: ${runs} executions"
  start=$(date +%s)
  # New inputs land in the first folder; the committed corpus is read only.
  TMPDIR="$scratch" "${nice[@]}" "$program" -runs="$runs" -max_total_time="${PITCHWORK_FUZZ_SECONDS:-0}" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="${work}/${name}/" "$found" "$corpus" >"$log" 2>&1
  code=$?
  # 72: interrupted (Ctrl+C), which is no finding; what ran so far is still merged.
  if [ $code -eq 72 ]; then
    echo "--- ${name} interrupted"
    code=0
  fi
  seconds=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  final=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|NEW|REDUCE|pulse)' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$final")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$final")
  crashes=$(find "${work}/${name}" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  if [ $code -ne 0 ] || [ -n "$crashes" ]; then
    failed+=("${name}")
    echo "--- ${name} stopped with exit code ${code}; last lines of ${log}:"
    tail -n 30 "$log"
  fi

  # Only inputs that add coverage to what the corpus already reaches are kept.
  before=$(find "$corpus" -type f | wc -l)
  TMPDIR="$scratch" "${nice[@]}" "$program" -merge=1 -max_len="$max_len" "$corpus" "$found" \
    >"${work}/${name}/merge.log" 2>&1 || echo "--- ${name}: merge failed (${work}/${name}/merge.log)"
  after=$(find "$corpus" -type f | wc -l)
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')

  line="${name}: ${executions:-?} executions in ${seconds} s, cov ${cov:-?}, ft ${ft:-?}, corpus ${after} files"
  line+=" (${bytes} bytes, $((after - before)) new)"
  [ -n "$crashes" ] && line+=", found: $(echo $crashes)"
  summary+=("$line")
  echo "$line"
done

echo
echo "=== summary (${runs} executions asked per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FOUND: ${failed[*]} (inputs in ${work}/NAME/)"
  exit 1
fi
