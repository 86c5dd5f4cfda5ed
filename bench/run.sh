#!/usr/bin/env bash
# Runs vexlin-bench on an Xvfb display of its own (the peers need a real X server) and prints its
# table. Arguments go to the bench: e.g. `bench/run.sh --runs 5 --sizes 1,10,100`.
# Needs a Release build (cmake --build build) and, for the side-by-side rows, `kwrite featherpad
# xdotool xvfb` from Debian; a peer that is missing is shown with the reference figure only.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench="${VEXLIN_BENCH:-$here/build/bench/vexlin-bench}"
[ -x "$bench" ] || { echo "build first: cmake -S $here -B $here/build && cmake --build $here/build -j2" >&2; exit 1; }

# A display number between 100 and 199 that nobody uses.
display=
for _ in $(seq 50); do
  candidate=$((100 + RANDOM % 100))
  if [ ! -e "/tmp/.X11-unix/X$candidate" ] && [ ! -e "/tmp/.X$candidate-lock" ]; then
    display=$candidate
    break
  fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
# -noreset: by default the server starts over whenever its last client leaves, between two runs
# here, and refuses a program that connects meanwhile; it then fails to start.
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done

export DISPLAY=":$display"
export SDL_AUDIODRIVER=dummy
# The snowfall rows also count what drawing costs the X server.
export VEXLIN_BENCH_X_SERVER_PID=$xvfb
unset QT_QPA_PLATFORM
echo "display $DISPLAY; $(uptime)"
"$bench" "$@"
