#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Debian packages of another architecture or release, downloaded and
# unpacked into a directory, for a cross build, a guest's root or a guest's
# kernel.  apt runs with sources, package lists and archives of its own
# under the cache, so the machine's own package state is not touched.
#   debian-fetch.sh [--release R] [--depends] ARCH ROOT PKG...
#     unpacks PKG... (with --depends, and every package they depend on)
#     into ROOT, an empty directory (the caller's cache_fill makes it and
#     renames it into place); a PKG may be a metapackage's first dependency
#     as "^NAME" (^linux-image-arm64 is the current arm64 kernel).
#   debian-fetch.sh [--release R] --name ARCH PKG...
#     prints the package each PKG names, one a line, downloading nothing.
# R is a Debian release (12, 13 or a codename), this machine's own unless
# given; its sources are this machine's mirrors with R's suites.  The
# cache is $CAMTOOLS_KERNEL_CACHE, else ~/.cache/camtools.  One run at a
# time uses a release's and architecture's lists and downloads; the others
# wait.
set -euo pipefail
. "$(dirname "$0")/cache.sh"
. "$(dirname "$0")/deps.sh"
depends=no name_only=no release=
while :; do
	case ${1:-} in
	--release) [ $# -ge 2 ] || { echo "debian-fetch: --release needs a release" >&2; exit 2; }
		release=$2; shift 2 ;;
	--depends) depends=yes; shift ;;
	--name) name_only=yes; shift ;;
	*) break ;;
	esac
done
if [ "$name_only" = yes ]; then
	[ $# -ge 2 ] || { echo "usage: debian-fetch.sh [--release R] --name ARCH PKG..." >&2; exit 2; }
	arch=$1 root=
	shift
else
	[ $# -ge 3 ] || { echo "usage: debian-fetch.sh [--release R] [--depends] ARCH ROOT PKG..." >&2; exit 2; }
	arch=$1 root=$2
	shift 2
	if [ ! -d "$root" ] || [ -n "$(ls -A "$root")" ]; then
		echo "debian-fetch: $root is not an empty directory" >&2
		exit 2
	fi
fi
codename=$(debian_codename "$release") || exit 2

state="$CAMTOOLS_CACHE/apt-$codename-$arch"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/debs" \
	"$state/sources.list.d"
cache_lock "$state.lock" "the $codename $arch package lists and downloads in $state" || exit 1
sources=$(debian_sources "$codename") || exit 1
# A change of mirrors on this machine is a change of lists: fetch anew.
if [ "$sources" != "$(cat "$state/sources.list" 2>/dev/null)" ]; then
	rm -f "$state/lists.stamp"
	echo "$sources" >"$state/sources.list"
fi
apt_opts=(-q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
	-o "Dir::Etc::SourceList=$state/sources.list"
	-o "Dir::Etc::SourceParts=$state/sources.list.d"
	-o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state"
	-o "Dir::Cache::archives=$state/archives" -o "Dir::State::status=/dev/null"
	-o APT::Sandbox::User="$(id -un)")

# Lists are whole when there is a Release file and a Packages file; the
# stamp is written only after an update that left them whole.  They are
# fetched again once a day, and at every run after an update failed;
# without the network, whole lists already in the cache serve.
whole_lists() {
	[ -n "$(find "$state/lists" -maxdepth 1 -name '*Release' -size +0 | head -n 1)" ] &&
		[ -n "$(find "$state/lists" -maxdepth 1 -name '*_Packages*' -size +0 | head -n 1)" ]
}
stamp="$state/lists.stamp"
if [ -z "$(find "$stamp" -mtime -1 2>/dev/null)" ] || ! whole_lists; then
	rm -f "$stamp"
	if apt-get "${apt_opts[@]}" update >&2 && whole_lists; then
		: >"$stamp"
	elif whole_lists; then
		echo "debian-fetch: could not update the $codename $arch package lists (apt's message above); using the ones in $state/lists" >&2
	else
		echo "debian-fetch: no whole $codename $arch package lists in $state/lists: the update failed (apt's message above)" >&2
		exit 1
	fi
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

# Each package's file, downloaded once, into a directory of its own so
# that an interrupted download never passes for a whole file.
debs=()
for p in "${names[@]}"; do
	version=$(apt-cache "${apt_opts[@]}" show --no-all-versions "$p" |
		sed -n 's/^Version: //p' | head -n 1)
	[ -n "$version" ] || { echo "debian-fetch: no $codename $arch package $p in the lists" >&2; exit 1; }
	deb="$state/debs/${p}_${version//:/%3a}_$arch.deb"
	if [ ! -s "$deb" ]; then
		rm -rf "$state/debs/tmp".*
		dl=$(mktemp -d "$state/debs/tmp.XXXXXX")
		(cd "$dl" && apt-get "${apt_opts[@]}" download "$p=$version" >&2) ||
			{ echo "debian-fetch: downloading $codename $arch package $p=$version failed (apt's message above)" >&2; exit 1; }
		# apt names an architecture-independent package _all.deb
		found=
		for f in "$dl/${p}_${version//:/%3a}_"{"$arch",all}.deb; do
			[ -s "$f" ] && found=$f
		done
		[ -n "$found" ] || { echo "debian-fetch: apt left no file of $codename $arch package $p=$version" >&2; exit 1; }
		mv "$found" "$deb"
		rm -rf "$dl"
	fi
	debs+=("$deb")
done

for deb in "${debs[@]}"; do
	dpkg-deb -x "$deb" "$root"
done
printf '%s\n' "${names[@]}" > "$root/.packages"
