#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The kernel tier: boot Debian's kernel under qemu with a suite's drivers
# loaded, run the tools against them inside the guest (guest-SUITE.sh) and
# pass only when the guest reports every case passed.
#   run.sh ARCH SUITE WORKDIR TOOL_DIR PROBE LIBC_TEXTS [PROGRAM...]
# SUITE is vivid (the virtual capture driver) or uvc (uvcvideo on a UVC
# gadget camera); the PROGRAMs go into the guest's /tools beside the tools.
# ARCH is amd64 (the build machine's own kernel package, busybox and
# v4l2-ctl) or arm64 (all of them Debian's arm64 packages, under
# qemu-system-aarch64).  Packages are downloaded once into the cache
# directory ($CAMTOOLS_KERNEL_CACHE, else ~/.cache/camtools) and unpacked
# there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 suite=$2 work=$3 tools=$4 probe=$5 texts=$6
shift 6

case $arch in
amd64) host_packages=(qemu-system-x86 busybox-static kmod cpio v4l-utils) ;;
arm64) host_packages=(qemu-system-arm kmod cpio binutils) ;;
*) echo "run.sh: no kernel tier for $arch" >&2; exit 2 ;;
esac
missing=()
for p in "${host_packages[@]}"; do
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

. "$here/../../scripts/cache.sh"
cache=$CAMTOOLS_CACHE
export CAMTOOLS_KERNEL_CACHE=$cache
mkdir -p "$cache" "$work"
fetch="$here/../../scripts/debian-fetch.sh"
# The package linux-image-ARCH names the current kernel; without the
# package lists, the newest kernel already whole in the cache serves.
if [ "$arch" = amd64 ]; then
	pkg=$(apt-cache show --no-all-versions linux-image-amd64 |
		sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p' | head -n 1) || pkg=
else
	pkg=$(bash "$fetch" --name arm64 ^linux-image-arm64) || pkg=
fi
if [ -z "$pkg" ]; then
	pkg=$(for d in "$cache"/linux-image-*-"$arch".unpacked; do
		cache_complete "$d" && basename "$d" .unpacked
	done | sort -V | tail -n 1)
	[ -n "$pkg" ] || { echo "no $arch kernel package known (see the message above) or cached in $cache" >&2; exit 1; }
	echo "using $pkg, the newest kernel in $cache" >&2
fi

# fill_kernel ROOT: Debian's kernel package, its modules indexed.
fill_kernel() {
	local root=$1 release
	echo "Downloading $pkg into $cache" >&2
	if [ "$arch" = amd64 ]; then
		(cd "$root" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "$pkg" >&2) &&
			dpkg-deb -x "$root"/*.deb "$root" && rm -f "$root"/*.deb
	else
		bash "$fetch" arm64 "$root" "$pkg"
	fi && release=$(ls "$root/lib/modules") && depmod -b "$root" "$release"
}
kroot="$cache/$pkg.unpacked"
cache_fill "$kroot" fill_kernel
release=$(ls "$kroot/lib/modules")

# The guest's busybox and v4l2-ctl: the build machine's own on amd64, with
# the libraries ldd names; Debian's arm64 ones with all they depend on.
sysroot=/
if [ "$arch" = arm64 ]; then
	sysroot="$cache/guest-arm64"
	cache_complete "$sysroot" ||
		echo "Downloading arm64 busybox and v4l2-ctl into $cache" >&2
	fill_guest() { bash "$fetch" --depends arm64 "$1" busybox-static v4l-utils; }
	cache_fill "$sysroot" fill_guest
fi

GUEST_SYSROOT=$sysroot bash "$here/initramfs.sh" "$work/initrd.gz" "$kroot" \
	"$release" "$here/parity" "$tools/camsize" "$tools/camwindow" \
	"$tools/camconfig" "$probe" "$texts" "$@"

serial="$work/serial.log"
rm -f "$serial"
if [ "$arch" = amd64 ]; then
	qemu=(qemu-system-x86_64)
	console=ttyS0
else
	qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57)
	console=ttyAMA0
fi
status=0
start=$(date +%s)
timeout 300 "${qemu[@]}" -accel tcg -m 512 -smp 1 -no-reboot \
	-display none -monitor none -serial "file:$serial" \
	-kernel "$kroot/boot/vmlinuz-$release" -initrd "$work/initrd.gz" \
	-append "console=$console panic=-1 quiet loglevel=3 camtools.suite=$suite" \
	</dev/null || status=$?
tr -d '\r' < "$serial" | sed -n '/^@@@ guest start/,/^@@@ guest end/p'
echo "# $arch guest, $suite: $(( $(date +%s) - start )) s under qemu"
if [ "$status" -eq 124 ]; then
	echo "FAIL: the guest did not finish within 300 s" >&2
	exit 1
fi
if ! tr -d '\r' < "$serial" | grep -q '^@@@ guest end status=0$'; then
	echo "FAIL: the guest did not report success (qemu status $status)" >&2
	tail -n 30 "$serial" >&2
	exit 1
fi
