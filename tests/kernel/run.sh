#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The kernel tier: boot Debian's kernel under qemu with the vivid driver
# loaded, run the tools against it inside the guest (guest-tests.sh) and
# pass only when the guest reports every case passed.
#   run.sh WORKDIR TOOL_DIR PROBE LIBC_TEXTS
# The kernel package is downloaded once into the cache directory
# ($CAMTOOLS_KERNEL_CACHE, else ~/.cache/camtools) and unpacked there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 tools=$2 probe=$3 texts=$4

missing=()
for p in qemu-system-x86 busybox-static kmod cpio v4l-utils; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
		grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
	echo "The kernel tier needs Debian packages that are missing." >&2
	echo "Install them (as root, or with sudo) with:" >&2
	echo "  apt-get install ${missing[*]}" >&2
	exit 1
fi
export PATH="$PATH:/usr/sbin:/sbin"

cache=${CAMTOOLS_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/camtools}
mkdir -p "$cache" "$work"
# The package linux-image-amd64 names the current kernel; without the
# package lists, the newest kernel already in the cache serves.
pkg=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
	sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p' | head -n 1)
if [ -z "$pkg" ]; then
	pkg=$(ls "$cache" | sed -n 's/^\(linux-image-.*\)\.unpacked$/\1/p' |
		sort -V | tail -n 1)
	[ -n "$pkg" ] || { echo "no kernel package known or cached" >&2; exit 1; }
fi
kroot="$cache/$pkg.unpacked"
if [ ! -d "$kroot" ]; then
	echo "Downloading $pkg into $cache" >&2
	rm -rf "$kroot.tmp"
	mkdir -p "$kroot.tmp"
	(cd "$kroot.tmp" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "$pkg" >&2)
	dpkg-deb -x "$kroot.tmp"/*.deb "$kroot.tmp/root"
	release=$(ls "$kroot.tmp/root/lib/modules")
	depmod -b "$kroot.tmp/root" "$release"
	mv "$kroot.tmp/root" "$kroot"
	rm -rf "$kroot.tmp"
fi
release=$(ls "$kroot/lib/modules")

bash "$here/initramfs.sh" "$work/initrd.gz" "$kroot" "$release" \
	"$here/../parity" "$tools/camsize" "$tools/camwindow" "$tools/camconfig" \
	"$probe" "$texts"

serial="$work/serial.log"
rm -f "$serial"
status=0
timeout 300 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -no-reboot \
	-display none -monitor none -serial "file:$serial" \
	-kernel "$kroot/boot/vmlinuz-$release" -initrd "$work/initrd.gz" \
	-append "console=ttyS0 panic=-1 quiet" </dev/null || status=$?
tr -d '\r' < "$serial" | sed -n '/^@@@ guest start/,/^@@@ guest end/p'
if [ "$status" -eq 124 ]; then
	echo "FAIL: the guest did not finish within 300 s" >&2
	exit 1
fi
if ! tr -d '\r' < "$serial" | grep -q '^@@@ guest end status=0$'; then
	echo "FAIL: the guest did not report success (qemu status $status)" >&2
	exit 1
fi
