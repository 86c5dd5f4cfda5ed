#!/usr/bin/env bash
# Builds the editor and every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/ and runs the whole ctest suite. Any sanitizer report (memory error, leak,
# undefined behaviour) fails the run, also one from a child process such as the real editor
# that the end-to-end tests start.
#
#   scripts/sanitize.sh                 # clang (default)
#   VEXLIN_SANITIZE_COMPILER=gcc scripts/sanitize.sh
#   scripts/sanitize.sh -R tst_docx     # extra arguments go to ctest
#   VEXLIN_SANITIZE_TARGETS="tst_docx tst_text_buffer" scripts/sanitize.sh -R "tst_docx|tst_text_buffer"
#                                       # builds only those targets
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compiler=${VEXLIN_SANITIZE_COMPILER:-clang}
build="$here/build-sanitize"

case "$compiler" in
  clang) cc=clang cxx=clang++ ;;
  gcc) cc=gcc cxx=g++ build="$here/build-sanitize-gcc" ;;
  *) echo "sanitize.sh: VEXLIN_SANITIZE_COMPILER must be clang or gcc" >&2; exit 2 ;;
esac
if ! command -v "$cxx" >/dev/null; then
  echo "sanitize.sh: $cxx is missing; scripts/check.sh installs it" >&2
  exit 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVEXLIN_SANITIZE=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
fi
if [ -n "${VEXLIN_SANITIZE_TARGETS:-}" ]; then
  read -r -a targets <<<"$VEXLIN_SANITIZE_TARGETS"
  cmake --build "$build" -j2 --target "${targets[@]}"
else
  cmake --build "$build" -j2
fi

logs="$build/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"

# Reports go to files (one per process) as well as failing the process, so a report from a child
# that a test only watches from outside is still seen.
asan=(
  halt_on_error=1
  detect_leaks=1
  detect_stack_use_after_return=1
  check_initialization_order=1
  strict_init_order=1
  log_path="$logs/report"
)
# gcc links the runtime dynamically; libfaketime, preloaded by the December test, then comes first.
[ "$compiler" = gcc ] && asan+=(verify_asan_link_order=0)
export ASAN_OPTIONS=$(IFS=:; echo "${asan[*]}")
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/report"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-third-party.supp:print_suppressions=0"
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen

status=0
(cd "$build" && ctest --output-on-failure -j2 "$@") || status=$?

reports=("$logs"/*)
if [ -e "${reports[0]}" ]; then
  for report in "${reports[@]}"; do
    echo "=== $report"
    cat "$report"
  done
  echo "sanitize.sh: ${#reports[@]} sanitizer report(s); see above" >&2
  exit 1
fi
echo "sanitize.sh: no sanitizer report ($compiler, ASan + UBSan + LeakSanitizer)"
exit "$status"
