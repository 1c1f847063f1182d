#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The commands README.md and CONTRIBUTING.md give a user, as a new user
# runs them: a minimal root of a Debian release (mmdebstrap, plus git and
# ca-certificates), this repository's committed HEAD cloned into it, and
# inside it, as root, scripts/user-commands.sh, which runs each of them
# and says what each installed and how long it took.
#   fresh-root.sh RELEASE     RELEASE is 12, 13 or a codename
# The root is new each run and removed after it; it runs in a mount
# namespace of its own with /proc, /sys and /dev bound in and the root
# bound onto itself, so that the tests that make mount namespaces run
# inside, and in a PID namespace that dies with this script, so that a
# killed run leaves nothing running.  What a killed run leaves in /tmp,
# the next run removes.  The Debian packages it installs, and the kernel
# tier's downloads, come from the cache ($CAMTOOLS_KERNEL_CACHE, else
# ~/.cache/camtools) when they are there.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/cache.sh
. scripts/roots.sh
[ $# -eq 1 ] || { echo "usage: fresh-root.sh RELEASE" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh makes a root and mounts in it: run it as root" >&2; exit 2; }
codename=$(debian_codename "$1") || exit 2
need_packages mmdebstrap git util-linux

root_new "$codename" "$codename"

start=$(date +%s)
echo "Making a minimal $codename root in $root" >&2
# mmdebstrap mounts /proc, /sys and /dev in the root while it works.
tied mmdebstrap --quiet --variant=debootstrap --include=git,ca-certificates \
	--skip=download/empty \
	--setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
	--setup-hook="sync-in $(hook_word "$debs") /var/cache/apt/archives" \
	--customize-hook="sync-out /var/cache/apt/archives $(hook_word "$debs")" \
	"$codename" "$root" "${sources[@]}"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks . "$root/root/camtools"
echo "# $codename root made in $(( $(date +%s) - start )) s" >&2

mkdir -p "$CAMTOOLS_CACHE" "$root/root/.cache/camtools"
# The machine's package and download caches stay the machine's: the
# namespace's mounts end with it.
tied bash -euc '
	root=$1 debs=$2 cache=$3
	mount --bind "$root" "$root"
	mount -t proc proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	mount --bind "$debs" "$root/var/cache/apt/archives"
	mount --bind "$cache" "$root/root/.cache/camtools"
	exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		bash -c "cd /root/camtools && scripts/user-commands.sh"
' fresh-root "$root" "$debs" "$CAMTOOLS_CACHE"
echo "# $codename root: the users' commands passed in $(( $(date +%s) - start )) s" >&2
