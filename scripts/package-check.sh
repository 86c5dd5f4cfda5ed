#!/usr/bin/env bash
# Builds the Debian package from build/ and checks it as a user gets it: lintian, the AppStream
# metadata and the desktop entry first; then `apt-get install ./vexlin-pro_*.deb`, /usr/bin/vexlin-pro
# started on a private Xvfb (SDL's dummy audio driver: no sound card needed) and its window looked
# at; then the package is removed again, whether the checks passed or not.
# Needs root (or sudo) for apt-get. Leaves the package's picture in build/package-check/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build"
out="$build/package-check"
title='🎄 Текстовый редактор Vexlin Pro 🎅'
notice_title='🎄 Внимание!'
export LC_ALL=C.UTF-8

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
# Another apt-get at work (an install elsewhere on the machine) is waited for, not failed on.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600
  -o Dpkg::Use-Pty=0)

passed=0
failed=0
installed=no
pids=()
work=$(mktemp -d)

ok() {
  echo "package-check: ok: $1"
  passed=$((passed + 1))
}

fail() {
  echo "package-check: FAILED: $1" >&2
  failed=$((failed + 1))
  exit 1
}

is_installed() {
  [ "$(dpkg-query -W -f='${Status}' vexlin-pro 2>/dev/null)" = "install ok installed" ]
}

remove_package() {
  if is_installed; then
    "${apt[@]}" remove vexlin-pro
  fi
}

finish() {
  local status=$?
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  if [ "$installed" = yes ]; then
    echo "== removing the package"
    remove_package
    if is_installed; then
      echo "package-check: FAILED: vexlin-pro is still installed" >&2
      failed=$((failed + 1))
      status=1
    elif [ "$status" -eq 0 ]; then
      ok "removed again"
    fi
  fi
  # A command that failed on its own, not through fail(), is one failed check too.
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
  fi
  echo "package-check: $passed passed, $failed failed"
  exit "$status"
}
trap finish EXIT
# Stopped from outside: the package is removed all the same.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

echo "== tools and build"
"$here/scripts/setup.sh"
"$here/scripts/install-missing.sh" lintian appstream desktop-file-utils dpkg-dev file \
  xvfb xauth xdotool x11-utils imagemagick openbox

echo "== cpack -G DEB"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/vexlin-pro_${version}_$(dpkg --print-architecture).deb"
rm -f "$build"/vexlin-pro_*.deb
(cd "$build" && cpack -G DEB) || fail "cpack -G DEB"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"
dpkg-deb -c "$deb"
dpkg-deb -f "$deb" Package Version Architecture Depends
ok "built $(basename "$deb")"

echo "== lintian"
# Errors and warnings fail the check; infos are shown.
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports an error or a warning"
ok "lintian: no error, no warning"

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$here/data/vexlin-pro.metainfo.xml" || fail "AppStream metadata"
ok "AppStream metadata: no error, no warning"

echo "== desktop-file-validate"
complaints=$(desktop-file-validate "$here/data/vexlin-pro.desktop" 2>&1) || true
[ -z "$complaints" ] || fail "desktop entry: $complaints"
ok "desktop entry valid"

echo "== apt-get install ./$(basename "$deb")"
if is_installed; then
  echo "vexlin-pro is installed already: it is removed first, so that the package is installed anew"
  installed=yes
  remove_package
fi
installed=yes
cd "$build"
if ! "${apt[@]}" install "./$(basename "$deb")"; then
  # Package lists that are missing or stale: fetch them once and try again.
  "${apt[@]}" update
  "${apt[@]}" install "./$(basename "$deb")" || fail "apt-get install"
fi
cd "$here"
[ -x /usr/bin/vexlin-pro ] || fail "no /usr/bin/vexlin-pro after installing"
ok "installed $(dpkg-query -W -f='${Package} ${Version}' vexlin-pro)"

echo "== /usr/bin/vexlin-pro on a private Xvfb"
# -displayfd: the first free display, never a fixed one. -noreset: the server does not start over
# (refusing connections meanwhile) whenever its last client leaves.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
unset XAUTHORITY WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

(cd "$work" && exec env SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb /usr/bin/vexlin-pro \
  >"$work/stdout" 2>"$work/stderr") &
editor=$!
pids+=("$editor")
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^${title}\$" | head -n1) || true
if [ -z "$window" ]; then
  cat "$work/stderr" >&2
  fail "no window titled '$title' within 30 s"
fi
ok "window '$title' is shown"

# Started in December, the editor points to its New Year menu in a box a second after the window.
if [ "$(date +%m)" = 12 ]; then
  notice=$(timeout 10 xdotool search --sync --onlyvisible --name "^${notice_title}\$" | head -n1) || true
  [ -n "$notice" ] || fail "no December notice '$notice_title'"
  xdotool windowactivate --sync "$notice" key Return
  # Quiet: a window that goes while xdotool walks the tree makes the X server answer BadWindow.
  closed=no
  for _ in $(seq 50); do
    if ! xdotool search --onlyvisible --name "^${notice_title}\$" >/dev/null 2>&1; then
      closed=yes
      break
    fi
    sleep 0.1
  done
  [ "$closed" = yes ] || fail "the December notice did not close on Return"
  ok "December notice shown and closed"
fi

xdotool windowactivate --sync "$window"
sleep 1
mkdir -p "$out"
import -window root "$out/screen.png"
info=$(xwininfo -id "$window")
left=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
top=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
convert "$out/screen.png" -crop "${width}x${height}+${left}+${top}" +repage "$out/start-page.png"
# The start page is lime text on black: near-black and near-lime pixels are counted as such.
histogram=$(convert "$out/start-page.png" -fuzz 20% -fill '#000000' -opaque black \
  -fill '#00FF00' -opaque lime -format %c histogram:info:-)
count() { awk -v colour="$1" '$3 == colour { sub(":", "", $1); n += $1 } END { print n + 0 }' <<<"$histogram"; }
black=$(count '#000000')
lime=$(count '#00FF00')
pixels=$((width * height))
echo "window ${width}x${height} at +${left}+${top}: black $((100 * black / pixels)) %, lime $((1000 * lime / pixels)) per mille"
[ $((100 * black)) -ge $((60 * pixels)) ] || fail "the window is not mostly black (see $out/start-page.png)"
[ $((1000 * lime)) -ge $((5 * pixels)) ] || fail "no lime text in the window (see $out/start-page.png)"
ok "the start page: lime on black ($out/start-page.png)"

kill -0 "$editor" 2>/dev/null || fail "the editor ended on its own"
if grep -q '^vexlin-pro: ' "$work/stderr"; then
  cat "$work/stderr" >&2
  fail "the editor reported a failure"
fi
if [ -s "$work/stderr" ]; then
  echo "what the editor wrote to standard error:"
  cat "$work/stderr"
fi
kill "$editor"
wait "$editor" 2>/dev/null || true
ok "the editor ran with no failure reported"
