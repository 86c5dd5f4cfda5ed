#!/usr/bin/env bash
# Builds the editor and runs its tests in the configurations that keep it from depending on one
# platform by accident, each in a build folder of its own:
#   build-no-x11   without libxcb (-DVEXLIN_X11=OFF): no X library may be linked;
#   build-clang    with clang and libstdc++, the standard library Debian's Qt is built with;
#   build-libcxx   with clang and libc++: the engine's parts that use no Qt, and their tests
#                  (cmake/qt-free; docs/platforms.md says why not more);
#   arm64          cross-compiled for 64-bit ARM in a minimal Debian 12 root with the arm64
#                  libraries (multiarch), its tests run under qemu-user; skipped with --no-arm64.
# VEXLIN_JOBS sets the build's parallel jobs (all processors by default). The arm64 build needs
# root (chroot) and reuses scripts/minimal-root.sh's root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${VEXLIN_JOBS:-$(nproc)}
arm64=yes
for argument in "$@"; do
  case "$argument" in
    --no-arm64) arm64=no ;;
    *)
      echo "usage: $0 [--no-arm64]" >&2
      exit 2
      ;;
  esac
done
if [ "$arm64" = yes ] && [ -z "${VEXLIN_PLATFORM_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || {
    echo "platform-builds: the arm64 build needs root (chroot); --no-arm64 leaves it out" >&2
    exit 1
  }
  # The arm64 root's mounts go away with this mount namespace, whatever ends the script.
  VEXLIN_PLATFORM_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

"$here/scripts/setup.sh"
"$here/scripts/install-missing.sh" clang libc++-dev libc++abi-dev binutils
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build_and_test() {
  local folder=$1 source=$2
  shift 2
  echo "== $folder: $*"
  cmake -S "$source" -B "$here/$folder" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@" >/dev/null
  cmake --build "$here/$folder" -j"$jobs"
  (cd "$here/$folder" && ctest --output-on-failure -j"$jobs")
}

build_and_test build-no-x11 "$here" -DVEXLIN_X11=OFF
linked=$(readelf -d "$here/build-no-x11/vexlin-pro" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -E '^lib(xcb|X11|Xext|Xrender)' <<<"$linked"; then
  echo "platform-builds: FAILED: build-no-x11/vexlin-pro links an X library" >&2
  exit 1
fi
echo "build-no-x11/vexlin-pro links: $(tr '\n' ' ' <<<"$linked")"

build_and_test build-clang "$here" -DCMAKE_CXX_COMPILER=clang++

build_and_test build-libcxx "$here/cmake/qt-free" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++
ldd "$here/build-libcxx/tst_utf8_validate" | grep -q 'libc++\.so' || {
  echo "platform-builds: FAILED: build-libcxx/tst_utf8_validate is not linked with libc++" >&2
  exit 1
}

[ "$arm64" = yes ] || exit 0

# --- arm64 ----------------------------------------------------------------------------------------
# In a root of its own: adding the arm64 architecture to this machine would change every later
# apt-get on it.
echo "== arm64: cross-compiled in a minimal root, the tests under qemu-aarch64"
tarball=$("$here/scripts/minimal-root.sh")
cache=${VEXLIN_CLEAN_ROOT_CACHE:-/var/cache/vexlin-clean-root}
root=$(mktemp -d /tmp/vexlin-arm64.XXXXXX)
cleanup() {
  set +e
  umount -R "$root/proc" "$root/dev" "$root/var/cache/apt/archives" 2>/dev/null
  if ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    rm -rf "$root"
  else
    echo "platform-builds: $root still has mounts; left in place" >&2
  fi
}
trap cleanup EXIT
tar -C "$root" --numeric-owner -xf "$tarball"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/src"
git -C "$here" ls-files -z --cached --others --exclude-standard | (cd "$here" && tar --null -T - -cf -) | tar -C "$root/src" -xf -

# The arm64 libraries and headers, the cross compiler, and the machine's own Qt code generators
# and libzip's tools (libzip's CMake files ask for them), and the fonts and translations the tests
# look for.
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
  JOBS="$jobs" bash -euo pipefail -c '
  dpkg --add-architecture arm64
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends -o APT::Keep-Downloaded-Packages=true -o Dpkg::Use-Pty=0 \
    g++-aarch64-linux-gnu cmake make pkg-config qemu-user-static qt6-base-dev-tools zipcmp zipmerge ziptool \
    qt6-base-dev:arm64 libsdl2-mixer-dev:arm64 libzip-dev:arm64 libpugixml-dev:arm64 libxcb1-dev:arm64 \
    fonts-dejavu-core fonts-liberation2 fonts-comic-neue fonts-lato fonts-noto-color-emoji qt6-translations-l10n \
    >/tmp/apt.log || { tail -n 30 /tmp/apt.log; exit 1; }
  cd /src
  cmake -S . -B build-arm64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DQT_HOST_PATH=/usr >/dev/null
  cmake --build build-arm64 -j"$JOBS"
  aarch64-linux-gnu-readelf -h build-arm64/vexlin-pro | grep Machine
  # No X server and no Weston in this root: the tests that start one are left out.
  cd build-arm64
  # qemu-user: what a test reads of its own resident memory counts the emulator too.
  VEXLIN_EMULATED=1 QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ctest --output-on-failure -j"$JOBS" \
    -E "^(tst_end_to_end|tst_on_wayland|tst_snowfall_on_x11|tst_text_view_on_x11)\$"
'
