#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The README's commands as a new user runs them: a minimal root of a Debian
# release (mmdebstrap, plus git and ca-certificates), this repository's
# committed HEAD cloned into it, and inside it, as root, scripts/demo.sh,
# scripts/test.sh and scripts/test.sh --arm64.
#   fresh-root.sh RELEASE     RELEASE is 12, 13 or a codename
# The root is new each run and removed after it; it runs in a mount
# namespace of its own with /proc, /sys and /dev bound in and the root
# bound onto itself, so that the tests that make mount namespaces run
# inside.  The Debian packages it installs, and the kernel tier's
# downloads, come from the cache ($CAMTOOLS_KERNEL_CACHE, else
# ~/.cache/camtools) when they are there.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/cache.sh
[ $# -eq 1 ] || { echo "usage: fresh-root.sh RELEASE" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh makes a root and mounts in it: run it as root" >&2; exit 2; }
codename=$(debian_codename "$1") || exit 2
need_packages mmdebstrap git util-linux

mapfile -t sources < <(debian_sources "$codename")
debs="$CAMTOOLS_CACHE/root-debs-$codename"
mkdir -p "$debs"
root=$(mktemp -d "/tmp/camtools-$codename-root-XXXXXX")
# Nothing is mounted in the root outside the mount namespaces below, so
# nothing of the machine's lies under it here; --one-file-system holds to
# that all the same.
trap 'rm -rf --one-file-system "$root"' EXIT

start=$(date +%s)
echo "Making a minimal $codename root in $root" >&2
# mmdebstrap mounts /proc, /sys and /dev in the root while it works: in a
# mount namespace of its own, so that none of them can outlive it here.
unshare --mount --propagation private -- \
	mmdebstrap --quiet --variant=debootstrap --include=git,ca-certificates \
		--skip=download/empty \
		--setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
		--setup-hook="sync-in $debs /var/cache/apt/archives" \
		--customize-hook="sync-out /var/cache/apt/archives $debs" \
		"$codename" "$root" "${sources[@]}"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks . "$root/root/camtools"
echo "# $codename root made in $(( $(date +%s) - start )) s" >&2

mkdir -p "$CAMTOOLS_CACHE" "$root/root/.cache/camtools"
inside='cd /root/camtools && scripts/demo.sh && scripts/test.sh &&
	scripts/test.sh --arm64'
# The machine's package and download caches stay the machine's: the
# namespace's mounts end with it.
unshare --mount --propagation private -- bash -euc '
	root=$1 debs=$2 cache=$3 inside=$4
	mount --bind "$root" "$root"
	mount -t proc proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	mount --bind "$debs" "$root/var/cache/apt/archives"
	mount --bind "$cache" "$root/root/.cache/camtools"
	exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		bash -c "$inside"
' fresh-root "$root" "$debs" "$CAMTOOLS_CACHE" "$inside"
echo "# $codename root: the README's commands passed in $(( $(date +%s) - start )) s" >&2
