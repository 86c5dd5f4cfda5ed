#!/usr/bin/env bash
# The robustness check, separate from the test command: the whole test suite under AddressSanitizer
# and UndefinedBehaviorSanitizer (scripts/sanitize.sh), then a short run of every libFuzzer target
# (scripts/fuzz.sh, about a minute each). Installs what it needs on Debian 12 first.
#
#   scripts/check.sh          # fuzz each target for 60 s
#   scripts/check.sh 300      # or as many seconds as given
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}

# The packages of the ordinary build and tests.
"$here/scripts/setup.sh"

# clang with its sanitizer and libFuzzer runtimes, and llvm-symbolizer for readable reports.
packages=(clang libclang-rt-14-dev llvm)
"$here/scripts/install-missing.sh" "${packages[@]}"

status=0
"$here/scripts/sanitize.sh" || status=1
"$here/scripts/fuzz.sh" "$seconds" || status=1
if ((status)); then
  echo "check.sh: FAILED (see the sanitizer and fuzzing output above)" >&2
else
  echo "check.sh: passed"
fi
exit "$status"
