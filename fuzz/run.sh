#!/usr/bin/env bash
# Runs the fuzz harnesses of a fuzz build for a bounded time each (make fuzz).
#
#     fuzz/run.sh <fuzz build> <seconds each> <harnesses at a time> [harness ...]
#
# Without names, every harness of the build runs. Each starts from its seeds
# (fuzz/corpus/<harness>) and from what earlier runs of the same build found
# (<build>/corpus/<harness>, where new inputs go). An input that breaks a
# check is written to <build>/findings/<harness>/ and fails the run. A line
# per harness gives its executions and the coverage reached (libFuzzer's
# "cov:"); the whole log is in <build>/fuzz-logs/<harness>.log.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && harnesses+=("${exe##*/fuzz_}")
  done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "fuzz: no harnesses in $build/fuzz" >&2
  exit 1
fi
logs="$build/fuzz-logs"
mkdir -p "$logs"

run_one() {
  local name=$1 log="$logs/$1.log" seeds="$root/fuzz/corpus/$1" status
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  [ -d "$seeds" ] || seeds=
  local start=$SECONDS
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    "$build/corpus/$name" $seeds >"$log" 2>&1
  status=$?
  local execs cov result=ok
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  [ $status -eq 0 ] || result="FINDING (see $log and $build/findings/$name/)"
  printf '%-15s %6ss %10s runs  cov %5s  %s\n' "$name" "$((SECONDS - start))" "${execs:-?}" "${cov:-?}" "$result" \
    >"$logs/$name.summary"
  cat "$logs/$name.summary"
  return $status
}
export -f run_one
export build seconds root logs

printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
failed=0
for name in "${harnesses[@]}"; do
  grep -q FINDING "$logs/$name.summary" 2>/dev/null && failed=$((failed + 1))
  [ -f "$logs/$name.summary" ] || failed=$((failed + 1))
done
echo "fuzz: ${#harnesses[@]} harnesses, ${seconds}s each, $failed with findings"
[ $failed -eq 0 ]
