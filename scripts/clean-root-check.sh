#!/usr/bin/env bash
# Installs the Debian package on a freshly bootstrapped minimal Debian 12 (debootstrap
# --variant=minbase bookworm, from this machine's own apt sources) as a user would, and checks
# what a user meets there:
#  1. which font each family of the font catalogue gets from fontconfig, first with the package's
#     font dependencies but its general sans font, then with the package installed without its
#     Recommends: every family must get the metric-compatible or look-alike font it stands for,
#     or the general sans, and the general sans must not be monospace;
#  2. /usr/bin/vexlin-pro on an Xvfb: the start page and "Вид" -> "Шрифты" open, pictured, with
#     nothing on standard error, and then one line only for Devanagari typed, which no font of
#     the root covers;
#  3. in a second root, `apt-get install ./vexlin-pro_*.deb` with its Recommends, the editor on a
#     headless Weston with no Xwayland anywhere, pictured;
#  4. the README's test command in that root, on a copy of the source tree (skipped with
#     --no-test-command).
# The X server and Weston run on this machine; the roots see their sockets. The editor and
# everything it loads come from the root only. Needs root, debootstrap and the tools
# scripts/package-check.sh installs; leaves its pictures in build/clean-root/.
# The bootstrapped root is kept in /var/cache/vexlin-clean-root (scripts/minimal-root.sh), and the
# packages apt fetched beside it, so a second run fetches nothing it fetched before.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export LC_ALL=C.UTF-8

# Bind mounts made in a mount namespace of our own go away with it, whatever ends the script.
if [ -z "${VEXLIN_CLEAN_ROOT_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || {
    echo "clean-root-check: needs root (debootstrap, chroot)" >&2
    exit 1
  }
  VEXLIN_CLEAN_ROOT_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

run_test_command=yes
deb=
for argument in "$@"; do
  case "$argument" in
    --no-test-command) run_test_command=no ;;
    *.deb) deb=$(realpath "$argument") ;;
    *)
      echo "usage: $0 [--no-test-command] [vexlin-pro_VERSION_ARCH.deb]" >&2
      exit 2
      ;;
  esac
done
build="$here/build"
if [ -z "$deb" ]; then
  deb=$(ls "$build"/vexlin-pro_*_"$(dpkg --print-architecture)".deb 2>/dev/null | head -n1) || true
fi
[ -n "$deb" ] && [ -f "$deb" ] || {
  echo "clean-root-check: no package; scripts/package-check.sh builds build/vexlin-pro_*.deb" >&2
  exit 1
}

"$here/scripts/install-missing.sh" debootstrap xvfb xauth xdotool x11-utils imagemagick openbox weston

title='🎄 Текстовый редактор Vexlin Pro 🎅'
cache=${VEXLIN_CLEAN_ROOT_CACHE:-/var/cache/vexlin-clean-root}
out="$build/clean-root"
work=$(mktemp -d /tmp/vexlin-clean-root.XXXXXX)
mkdir -p "$cache/archives/partial" "$out"
rm -f "$out"/*.png

passed=0
failed=0
pids=()
mounted=()

ok() {
  echo "clean-root-check: ok: $1"
  passed=$((passed + 1))
}

fail() {
  echo "clean-root-check: FAILED: $1" >&2
  failed=$((failed + 1))
  exit 1
}

finish() {
  local status=$?
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}"; done
  # Removed only when nothing is mounted in it any more: never the machine's own /dev through a bind.
  if ! findmnt -rn -o TARGET | grep -q "^$work/"; then
    rm -rf "$work"
  else
    echo "clean-root-check: $work still has mounts; left in place" >&2
  fi
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
  fi
  echo "clean-root-check: $passed passed, $failed failed"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# --- The bootstrapped root ----------------------------------------------------------------------

tarball=$("$here/scripts/minimal-root.sh") || fail "no minimal root"
echo "== the minimal root from $tarball"

# A fresh root from the tarball, with /proc, /sys, /dev and the X servers' socket folder, and
# apt's downloads kept beside the tarball.
new_root() {
  local root="$work/$1"
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xf "$tarball"
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
  mount --make-rslave "$root/dev"
  mkdir -p /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")
  mount --bind "$cache/archives" "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$deb" "$root/root/"
  in_root "$1" apt-get update -q >/dev/null
}

in_root() {
  local root="$work/$1"
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 TERM=dumb \
    DEBIAN_FRONTEND=noninteractive "$@"
}

apt_in_root() {
  local root=$1
  shift
  in_root "$root" apt-get -y -q -o Dpkg::Use-Pty=0 -o APT::Keep-Downloaded-Packages=true "$@"
}

# --- Fonts ----------------------------------------------------------------------------------------

# The catalogue's families, read from where the program keeps them.
mapfile -t families < <(sed -n '/font_stems()/,/};/ s/.*{QStringLiteral("[^"]*"), QStringLiteral("\([^"]*\)")}.*/\1/p' \
  "$here/src/appearance/font_catalogue.cpp")
((${#families[@]} >= 10)) || fail "read only ${#families[@]} families from src/appearance/font_catalogue.cpp"

# What each family stands for: the metric-compatible or look-alike font, or a generic family whose
# font fontconfig gives instead (a serif face for a serif, a fixed one for a console font).
# Any family may also get the general sans.
means() {
  case "$1" in
    Arial) echo "Liberation Sans" ;;
    "Arial Black") echo "Liberation Sans" ;;
    "Times New Roman") echo "Liberation Serif" ;;
    "Courier New") echo "Liberation Mono" ;;
    "Comic Sans MS") echo "Comic Neue" ;;
    Lato) echo "Lato" ;;
    Georgia | "Palatino Linotype") echo "serif" ;;
    "Lucida Console") echo "monospace" ;;
    *) echo "sans-serif" ;;
  esac
}

fc_family() { in_root "$1" fc-match -f '%{family[0]}' "$2"; }

# Prints what fontconfig gives every family; with "check", fails on a family that gets what it
# does not stand for.
font_table() {
  local root=$1 check=${2:-}
  local sans
  sans=$(fc_family "$root" sans-serif)
  printf '  %-20s -> %s (spacing %s)\n' sans-serif "$sans" "$(in_root "$root" fc-match -f '%{spacing:-proportional}' sans-serif)"
  local family got meant wanted bad=0
  for family in "${families[@]}"; do
    got=$(fc_family "$root" "$family")
    meant=$(means "$family")
    case "$meant" in
      sans-serif | serif | monospace) wanted=$(fc_family "$root" "$meant") ;;
      *) wanted=$meant ;;
    esac
    if [ "$got" = "$wanted" ] || [ "$got" = "$sans" ]; then
      printf '  %-20s -> %s\n' "$family" "$got"
    else
      printf '  %-20s -> %s   (stands for %s: %s)\n' "$family" "$got" "$meant" "$wanted"
      bad=$((bad + 1))
    fi
  done
  if [ "$check" = check ]; then
    [ "$(in_root "$root" fc-match -f '%{spacing:-proportional}' sans-serif)" = proportional ] ||
      fail "the general sans, $sans, is monospace"
    [ "$bad" -eq 0 ] || fail "$bad families get a font they do not stand for"
  fi
}

# --- On an X server ---------------------------------------------------------------------------------

start_xvfb() {
  Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset XAUTHORITY WAYLAND_DISPLAY
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# The window's part of the X screen, into $1.
picture_window() {
  local window=$1 file=$2 info
  import -window root "$work/screen.png"
  info=$(xwininfo -id "$window")
  convert "$work/screen.png" -crop "$(awk '/Width:/ {w = $2} /Height:/ {h = $2}
    /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print w "x" h "+" x "+" y}' <<<"$info")" \
    +repage "$file"
}

# Quits the December notice if there is one (it opens a second after the window in December).
close_notice() {
  [ "$(date +%m)" = 12 ] || return 0
  local notice
  notice=$(timeout 10 xdotool search --sync --onlyvisible --name '^🎄 Внимание!$' | head -n1) || true
  [ -n "$notice" ] || fail "no December notice"
  xdotool windowactivate --sync "$notice" key Return
  sleep 1
}

# --- 1. Fonts before and after, and the editor on Xvfb -----------------------------------------------

echo "== root 1: the package's fonts without its general sans"
new_root one
depends=$(dpkg-deb -f "$deb" Depends)
sans_font=fonts-dejavu-core
grep -q "\b$sans_font\b" <<<"$depends" || fail "the package does not depend on $sans_font"
mapfile -t other_fonts < <(tr ',' '\n' <<<"$depends" | sed 's/|.*//; s/(.*)//; s/ //g' | grep '^fonts-' | grep -vx "$sans_font")
apt_in_root one install --no-install-recommends fontconfig "${other_fonts[@]}" >"$work/apt-before.log" ||
  fail "apt-get install fontconfig ${other_fonts[*]}"
echo "fc-match with fontconfig and ${other_fonts[*]}:"
font_table one

echo "== root 1: apt-get install --no-install-recommends ./$(basename "$deb")"
started=$SECONDS
apt_in_root one install --no-install-recommends "./root/$(basename "$deb")" >"$work/apt-one.log" || {
  tail -n 30 "$work/apt-one.log" >&2
  fail "apt-get install --no-install-recommends ./$(basename "$deb")"
}
ok "installed without Recommends in $((SECONDS - started)) s: $(grep -c '^Unpacking ' "$work/apt-one.log") packages"
echo "fc-match with the package:"
font_table one check
ok "every family gets the font it stands for, or the general sans"
[ -d "$work/one/usr/share/icons/hicolor/scalable/apps" ] && [ -f "$work/one/usr/share/icons/hicolor/index.theme" ] ||
  fail "no hicolor icon theme under /usr/share/icons/hicolor"
ok "the icon's folder and the hicolor theme are there"

echo "== root 1: /usr/bin/vexlin-pro on an Xvfb"
start_xvfb
# As a desktop starts it at login: a runtime folder of its own, nothing else but the display.
editor_env=(env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0 SDL_AUDIODRIVER=dummy)
install -d -m 700 "$work/one/run/user/0"
chroot "$work/one" "${editor_env[@]}" DISPLAY="$DISPLAY" /usr/bin/vexlin-pro >"$work/x11.stdout" 2>"$work/x11.stderr" &
editor=$!
pids+=("$editor")
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^${title}\$" | head -n1) || true
[ -n "$window" ] || {
  cat "$work/x11.stderr" >&2
  fail "no window titled '$title' within 30 s"
}
close_notice
xdotool windowactivate --sync "$window"
sleep 1
picture_window "$window" "$out/x11-start-page.png"
ok "the start page on X11 ($out/x11-start-page.png)"
# "Вид" is the menu bar's second title, some 70 pixels in; "Шрифты" the second row of its cascade.
shown() { xdotool search --onlyvisible --classname vexlin-pro 2>/dev/null | wc -l; }
before=$(shown)
info=$(xwininfo -id "$window")
xdotool mousemove $(($(awk '/Absolute upper-left X/ {print $4}' <<<"$info") + 70)) \
  $(($(awk '/Absolute upper-left Y/ {print $4}' <<<"$info") + 10)) click 1
sleep 0.5
xdotool key Down Down Right
sleep 0.5
import -window root "$out/x11-fonts-menu.png"
[ "$(shown)" -ge $((before + 2)) ] || fail "\"Вид\" -> \"Шрифты\" did not open ($out/x11-fonts-menu.png)"
ok "\"Вид\" -> \"Шрифты\" open ($out/x11-fonts-menu.png)"
xdotool key Escape Escape
kill -0 "$editor" 2>/dev/null || fail "the editor ended on its own"
[ ! -s "$work/x11.stderr" ] || {
  cat "$work/x11.stderr" >&2
  fail "the editor wrote to standard error"
}
ok "nothing on standard error"
# Devanagari, which no font of this root covers: Qt says so on one line, not on one per family.
info=$(xwininfo -id "$window")
xdotool mousemove $(($(awk '/Absolute upper-left X/ {print $4}' <<<"$info") + 300)) \
  $(($(awk '/Absolute upper-left Y/ {print $4}' <<<"$info") + 600)) click 1
sleep 0.5
xdotool type --delay 150 'नमस्ते'
sleep 1
picture_window "$window" "$out/x11-devanagari.png"
told=$(grep -c 'OpenType support missing for' "$work/x11.stderr" || true)
echo "standard error after typing Devanagari ($out/x11-devanagari.png):"
cat "$work/x11.stderr"
[ "$told" -eq 1 ] || fail "$told lines about the missing script, not one"
if grep -v 'OpenType support missing for' "$work/x11.stderr"; then
  fail "the editor wrote more to standard error"
fi
ok "text in a script no font covers: one line on standard error"
kill "$editor"
wait "$editor" 2>/dev/null || true

# The face Qt draws the menus with: the first family it resolves after the desktop's default font
# ("Sans Serif" where no desktop names one), as Qt's font matching reports it.
chroot "$work/one" "${editor_env[@]}" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.text.font.match.debug=true \
  timeout 5 /usr/bin/vexlin-pro >/dev/null 2>"$work/font-match.log" || true
menu_face=$(awk '/^ +family: / { sub(/^ +family: /, ""); sub(/ \[.*/, ""); if (seen) { print; exit } if ($0 == "Sans Serif") seen = 1 }' \
  "$work/font-match.log")
[ -n "$menu_face" ] || fail "Qt reported no face for its default font 'Sans Serif'"
spacing=$(in_root one fc-match -f '%{spacing:-proportional}' "$menu_face")
echo "Qt draws the menus with $menu_face (spacing $spacing)"
[ "$spacing" = proportional ] || fail "the menus' face, $menu_face, is monospace"
ok "the menus' face is not monospace"

# --- 2. As a user installs it, on Wayland with no X server at all ---------------------------------

echo "== root 2: apt-get install ./$(basename "$deb")"
new_root two
started=$SECONDS
apt_in_root two install "./root/$(basename "$deb")" >"$work/apt-two.log" || {
  tail -n 30 "$work/apt-two.log" >&2
  fail "apt-get install ./$(basename "$deb")"
}
ok "installed with its Recommends in $((SECONDS - started)) s: $(grep -c '^Unpacking ' "$work/apt-two.log") packages"
echo "fc-match with the package and its Recommends:"
font_table two check
ok "with the Recommends too, every family gets the font it stands for, or the general sans"
# A script a font set left out shows unshaped: each of these has a font of its own.
for language in hi bn ta te ml th ar he ka am zh-cn ja ko; do
  printf '  :lang=%-6s -> %s\n' "$language" "$(in_root two fc-list ":lang=$language" family | sort | head -n1)"
  [ -n "$(in_root two fc-list ":lang=$language" family)" ] || fail "no font for the language $language"
done
ok "a font for each of the scripts listed"
for xserver in Xwayland Xorg Xvfb; do
  [ -z "$(in_root two sh -c "command -v $xserver" || true)" ] || fail "the root has $xserver"
done

echo "== root 2: /usr/bin/vexlin-pro on a headless Weston with no Xwayland"
runtime="$work/two/run/user/0"
install -d -m 700 "$runtime"
printf '[core]\nidle-time=0\n[shell]\npanel-position=none\n[input-method]\npath=\n' >"$runtime/weston.ini"
# No --xwayland: Weston runs no X server, so an X client cannot start at all.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --debug \
  --socket=wayland-vexlin --width=1024 --height=768 --config="$runtime/weston.ini" \
  --log="$work/weston.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do [ -S "$runtime/wayland-vexlin" ] && break; sleep 0.1; done
[ -S "$runtime/wayland-vexlin" ] || fail "Weston made no socket"
sleep 1

wayland_shot() {
  (cd "$work" && rm -f wayland-screenshot-*.png &&
    env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-vexlin weston-screenshooter >/dev/null 2>&1 &&
    mv wayland-screenshot-*.png "$1")
}
lime_per_mille() {
  convert "$1" -fuzz 20% -fill '#00FF00' -opaque lime -format %c histogram:info:- |
    awk '$3 == "#00FF00" { sub(":", "", $1); n += $1 } END { print int(1000 * n / (1024 * 768)) }'
}
wayland_shot "$work/desktop.png" || fail "weston-screenshooter"

# As a Wayland desktop starts it at login: its XDG_SESSION_TYPE, its runtime folder and its socket, no
# DISPLAY and no QT_QPA_PLATFORM: Qt picks its platform as it does there.
chroot "$work/two" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0 \
  WAYLAND_DISPLAY=wayland-vexlin XDG_SESSION_TYPE=wayland SDL_AUDIODRIVER=dummy \
  /usr/bin/vexlin-pro >"$work/wayland.stdout" 2>"$work/wayland.stderr" &
editor=$!
pids+=("$editor")
shown=no
for _ in $(seq 30); do
  sleep 1
  kill -0 "$editor" 2>/dev/null || {
    cat "$work/wayland.stderr" >&2
    fail "the editor ended on Weston"
  }
  wayland_shot "$out/wayland-start-page.png" || continue
  if [ "$(lime_per_mille "$out/wayland-start-page.png")" -ge 2 ]; then
    shown=yes
    break
  fi
done
[ "$shown" = yes ] || fail "no lime start page on Weston's screen within 30 s ($out/wayland-start-page.png)"
echo "lime: $(lime_per_mille "$work/desktop.png") per mille of Weston's screen before, $(lime_per_mille "$out/wayland-start-page.png") with the editor"
ok "the start page on Weston ($out/wayland-start-page.png)"
[ ! -s "$work/wayland.stderr" ] || {
  cat "$work/wayland.stderr" >&2
  fail "the editor wrote to standard error on Weston"
}
ok "nothing on standard error on Weston"
kill "$editor"
wait "$editor" 2>/dev/null || true

# --- 3. The README's test command ---------------------------------------------------------------

if [ "$run_test_command" = yes ]; then
  echo "== root 2: ./scripts/test.sh on a copy of the source tree"
  mkdir -p "$work/two/src"
  git -C "$here" ls-files -z --cached --others --exclude-standard | (cd "$here" && tar --null -T - -cf -) | tar -C "$work/two/src" -xf -
  started=$SECONDS
  in_root two bash -c 'cd /src && ./scripts/test.sh' >"$work/test-command.log" 2>&1 || {
    tail -n 60 "$work/test-command.log" >&2
    fail "./scripts/test.sh in the clean root"
  }
  grep -E 'tests passed|tests failed' "$work/test-command.log"
  ok "./scripts/test.sh in the clean root in $((SECONDS - started)) s"
fi
