#!/usr/bin/env bash
# Prints the path of a tarball of a minimal Debian 12 root (debootstrap --variant=minbase
# bookworm) bootstrapped from this machine's own apt sources, which the root keeps; bootstraps it
# first when there is none yet. The tarball lives in /var/cache/vexlin-clean-root
# (VEXLIN_CLEAN_ROOT_CACHE), named after the mirror and the sources, so that it is made again
# only when they change; the packages fetched go to archives/ beside it. Needs root.
set -euo pipefail

cache=${VEXLIN_CLEAN_ROOT_CACHE:-/var/cache/vexlin-clean-root}
mkdir -p "$cache/archives/partial"

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && grep -q 'debian' "$file" && sources+=("$file")
done
((${#sources[@]})) || {
  echo "minimal-root: no Debian source in /etc/apt/sources.list(.d)" >&2
  exit 1
}
mirror=$(awk '$1 == "URIs:" && $2 !~ /security/ { print $2; exit } $1 == "deb" && $3 == "bookworm" { print $2; exit }' \
  "${sources[@]}")
[ -n "$mirror" ] || {
  echo "minimal-root: no bookworm mirror in ${sources[*]}" >&2
  exit 1
}

key=$( (echo "bookworm minbase $mirror" && cat "${sources[@]}") | sha256sum | cut -c1-16)
tarball="$cache/bookworm-minbase-$key.tar"
if [ ! -f "$tarball" ]; then
  command -v debootstrap >/dev/null || "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh" debootstrap >&2
  work=$(mktemp -d /tmp/vexlin-minimal-root.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  echo "minimal-root: debootstrap --variant=minbase bookworm from $mirror" >&2
  started=$SECONDS
  debootstrap --variant=minbase --cache-dir="$cache/archives" bookworm "$work/root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    exit 1
  }
  # The machine's own sources, as they are: the mirror they name is the one the network reaches.
  rm -f "$work/root/etc/apt/sources.list"
  for file in "${sources[@]}"; do
    cp "$file" "$work/root${file}"
  done
  rm -rf "$work/root/var/cache/apt/archives"/*.deb "$work/root/var/lib/apt/lists"/*
  tar -C "$work/root" --numeric-owner -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  echo "minimal-root: bootstrapped in $((SECONDS - started)) s, kept as $tarball" >&2
fi
echo "$tarball"
