#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) in build-fuzz/ and runs each for a
# bounded time, starting from its corpus in fuzz/corpus/<target>/ (and the .docx test fixtures for
# the package reader). New inputs go to build-fuzz/corpus/<target>/, never into the repository;
# a crashing input is kept in build-fuzz/crashes/<target>/ and fails the run.
#
#   scripts/fuzz.sh                    # every target, 60 seconds each
#   scripts/fuzz.sh 600 docx_package   # one target, ten minutes
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
build="$here/build-fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing; scripts/check.sh installs it" >&2
  exit 2
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$here"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLIN_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS=print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
mkdir -p "$build/logs"
failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$crashes"
  starting=("$here/fuzz/corpus/$target")
  [[ $target == docx_package ]] && starting+=("$here/tests/fixtures")
  before=$(find "$crashes" -type f | wc -l)
  # A target may name third-party leaks in fuzz/<target>.supp, as scripts/lsan-third-party.supp does.
  if [ -f "$here/fuzz/$target.supp" ]; then
    export LSAN_OPTIONS="suppressions=$here/fuzz/$target.supp:print_suppressions=0"
  else
    unset LSAN_OPTIONS
  fi

  echo "fuzz.sh: $target for $seconds s (log: $log)"
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${starting[@]}" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  found=$(($(find "$crashes" -type f | wc -l) - before))
  summary+=("$(printf '%-20s %12s executions %8s/s  %d new crash(es)  exit %d' \
    "$target" "${runs:-?}" "${speed:-?}" "$found" "$status")")
  if ((status != 0 || found > 0)); then
    failed=1
    grep -E 'ERROR|SUMMARY|property broken|Test unit written' "$log" | head -n 20 || true
  fi
done

printf '%s\n' "${summary[@]}"
exit "$failed"
