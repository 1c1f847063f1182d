#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Debian packages of another architecture, downloaded and unpacked into a
# directory, for a cross build or a guest's root.  apt runs with package
# lists and archives of its own under the cache, so the machine's own
# package state is not touched.
#   debian-fetch.sh [--depends] ARCH ROOT PKG...
#     unpacks PKG... (with --depends, and every package they depend on)
#     into ROOT, made anew; a PKG may be a metapackage's first dependency
#     as "^NAME" (^linux-image-arm64 is the current arm64 kernel).
#   debian-fetch.sh --name ARCH PKG...
#     prints the package each PKG names, one a line, downloading nothing.
# The cache is $CAMTOOLS_KERNEL_CACHE, else ~/.cache/camtools.
set -euo pipefail
depends=no name_only=no
case ${1:-} in
--depends) depends=yes; shift ;;
--name) name_only=yes; shift ;;
esac
if [ "$name_only" = yes ]; then
	[ $# -ge 2 ] || { echo "usage: debian-fetch.sh --name ARCH PKG..." >&2; exit 2; }
	arch=$1 root=
	shift
else
	[ $# -ge 3 ] || { echo "usage: debian-fetch.sh [--depends] ARCH ROOT PKG..." >&2; exit 2; }
	arch=$1 root=$2
	shift 2
fi

cache=${CAMTOOLS_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/camtools}
state="$cache/apt-$arch"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/debs"
apt_opts=(-q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
	-o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state"
	-o "Dir::Cache::archives=$state/archives" -o "Dir::State::status=/dev/null"
	-o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")

# The lists are fetched once a day at most; without the network, the ones
# already in the cache serve.
if [ -z "$(find "$state/lists" -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null)" ]; then
	apt-get "${apt_opts[@]}" update >&2 ||
		[ -n "$(ls "$state/lists" | grep Packages)" ] ||
		{ echo "debian-fetch: no $arch package lists" >&2; exit 1; }
fi

names=()
for p in "$@"; do
	case $p in
	^*)
		meta=${p#^}
		p=$(apt-cache "${apt_opts[@]}" show --no-all-versions "$meta" |
			sed -n 's/^Depends: \([^ ,]*\).*/\1/p' | head -n 1)
		[ -n "$p" ] || { echo "debian-fetch: $meta names no package" >&2; exit 1; } ;;
	esac
	names+=("$p")
done
if [ "$name_only" = yes ]; then
	printf '%s\n' "${names[@]}"
	exit 0
fi
if [ "$depends" = yes ]; then
	mapfile -t names < <(apt-cache "${apt_opts[@]}" depends --recurse \
		--no-recommends --no-suggests --no-conflicts --no-breaks \
		--no-replaces --no-enhances "${names[@]}" | grep -v '^[ <]' | sort -u)
fi

# Each package's file, downloaded once.
debs=()
for p in "${names[@]}"; do
	version=$(apt-cache "${apt_opts[@]}" show --no-all-versions "$p" |
		sed -n 's/^Version: //p' | head -n 1)
	[ -n "$version" ] || { echo "debian-fetch: no $arch package $p" >&2; exit 1; }
	deb="$state/debs/${p}_${version//:/%3a}_$arch.deb"
	if [ ! -s "$deb" ]; then
		(cd "$state/debs" && apt-get "${apt_opts[@]}" download "$p=$version" >&2)
		# apt names an architecture-independent package _all.deb
		found=
		for f in "$state/debs/${p}_${version//:/%3a}_"{"$arch",all}.deb; do
			[ -s "$f" ] && found=$f
		done
		[ -n "$found" ] || { echo "debian-fetch: $p not downloaded" >&2; exit 1; }
		[ "$found" = "$deb" ] || mv "$found" "$deb"
	fi
	debs+=("$deb")
done

rm -rf "$root.tmp"
mkdir -p "$root.tmp"
for deb in "${debs[@]}"; do
	dpkg-deb -x "$deb" "$root.tmp"
done
rm -rf "$root"
mv "$root.tmp" "$root"
printf '%s\n' "${names[@]}" > "$root/.packages"
