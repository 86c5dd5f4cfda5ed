#!/usr/bin/env bash
# Makes the README's screenshots from the real binary on a private Xvfb with a window manager,
# driving it with xdotool as a person would. Output: docs/*.png.
# Needs a built editor (scripts/setup.sh) and imagemagick, xdotool, openbox, xvfb.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary="$here/build/vexlin-pro"
out="$here/docs"
mkdir -p "$out"
work=$(mktemp -d)

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: the first free display, never a fixed one. -noreset: the server does not start over
# (refusing connections meanwhile) whenever its last client leaves.
Xvfb -displayfd 1 -screen 0 900x800x24 -nolisten tcp -noreset > "$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox > /dev/null 2>&1 &
pids+=($!)
sleep 1

start_editor() {
  # A June day: no December notice in the pictures.
  LD_PRELOAD="/usr/lib/$(gcc -print-multiarch)/faketime/libfaketime.so.1" \
  FAKETIME="@2026-06-15 12:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$binary" > /dev/null 2>&1 &
  editor=$!
  pids+=("$editor")
  window=$(xdotool search --sync --onlyvisible --name '^🎄 Текстовый редактор Vexlin Pro 🎅$' | head -n1)
  xdotool windowmove --sync "$window" 20 20
  xdotool windowactivate --sync "$window"
  sleep 0.8
}

stop_editor() {
  kill "$editor" 2>/dev/null || true
  wait "$editor" 2>/dev/null || true
  sleep 0.3
}

# Opens a menu of the menu bar by a click on its title, `x` pixels from the window's left edge.
open_menu() {
  local x=$1
  # xwininfo, not xdotool: under a window manager xdotool's position is off by the title bar.
  local info left top
  info=$(xwininfo -id "$window")
  left=$(awk '/Absolute upper-left X/ {print $4}' <<< "$info")
  top=$(awk '/Absolute upper-left Y/ {print $4}' <<< "$info")
  xdotool mousemove $((left + x)) $((top + 10)) click 1
  sleep 0.5
}

shot() {
  sleep "${2:-0.5}"
  import -window root "$work/shot.png"
  convert "$work/shot.png" -trim +repage -strip -define png:compression-level=9 "$out/$1.png"
  echo "docs/$1.png"
}

start_editor
shot start-page
open_menu 70          # "Вид"
xdotool key Down Right
shot menu-open
xdotool key Return     # the first theme: "🎄 Новогодняя ночь"
xdotool key ctrl+n
shot new-year-page
xdotool key ctrl+shift+s
shot snowfall 12
xdotool key ctrl+shift+s
sleep 0.5
xdotool key Return
stop_editor

start_editor
open_menu 187          # "🎄 Новый Год!"
xdotool key Down Down Return
shot countdown 1.5
stop_editor

start_editor
open_menu 187
xdotool key Down Down Down Down Down Return
shot card 1
stop_editor
