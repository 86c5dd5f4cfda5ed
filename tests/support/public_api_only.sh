#!/usr/bin/env bash
# Fails when the code reaches into a library's internals or restarts itself to tune the allocator:
# private Qt headers or targets, private members named through explicit instantiation, glibc
# tunables, re-executing the process.
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$root" || exit 2
patterns=(
  '#\s*include\s*[<"][^>"]*private/'
  'Qt6?::[A-Za-z]*Private'
  '_p\.h[>"]'
  'template\s+struct\s+\w+\s*<[^>]*&\s*Q\w*(Private|Data)\w*::'
  'GLIBC_TUNABLES'
  '/proc/self/exe'
  '\bexecv[pe]?\s*\('
)
found=0
for pattern in "${patterns[@]}"; do
  hits=$(grep -rnPI --include='*.cpp' --include='*.h' --include='*.cmake' --include='CMakeLists.txt' \
    -e "$pattern" src tests bench fuzz cmake CMakeLists.txt 2>/dev/null | grep -v '^tests/support/public_api_only.sh')
  if [ -n "$hits" ]; then
    printf 'internals reached (%s):\n%s\n' "$pattern" "$hits"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "public_api_only: FAILED"
  exit 1
fi
echo "public_api_only: Qt's public API only, no restart"
