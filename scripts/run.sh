#!/usr/bin/env bash
# Sets up what is missing, builds and starts the editor.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
exec "$here/build/vexlin-pro"
