#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test headless: the unit tests on Qt's offscreen
# platform and the end-to-end tests of the real binary on their own Xvfb, all with SDL's dummy
# audio driver, so no display and no sound card are needed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
export SDL_AUDIODRIVER=dummy
export QT_QPA_PLATFORM=offscreen
cd "$here/build"
ctest --output-on-failure -j"$(nproc)" "$@"
