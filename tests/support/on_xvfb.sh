#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own, on the xcb platform; the server picks a free
# display number itself, so tests running side by side never share one. -noreset: by default the
# server starts over whenever its last client leaves and refuses whoever connects meanwhile.
set -euo pipefail
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
read -r display <"$dir/display"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
