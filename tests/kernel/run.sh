#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The kernel tier: boot Debian's kernel under qemu with a suite's drivers
# loaded, run the tools against them inside the guest (guest-SUITE.sh) and
# pass only when the guest reports every case passed.
#   run.sh ARCH RELEASE SUITE WORKDIR TOOL_DIR PROBE LIBC_TEXTS [PROGRAM...]
# RELEASE is the Debian release whose kernel boots (12 or 13), whichever
# release the machine runs.
# SUITE is vivid (the virtual capture driver) or uvc (uvcvideo on a UVC
# gadget camera); the PROGRAMs go into the guest's /tools beside the tools.
# ARCH is amd64 (Debian's amd64 kernel, the build machine's own busybox and
# v4l2-ctl), arm64 (all of them Debian's arm64 packages, under
# qemu-system-aarch64), armhf (Debian's armhf packages and its armmp
# kernel, for ARMv7 boards, under qemu-system-arm), armel (Debian's armel
# packages and its rpi kernel, on qemu's Raspberry Pi Zero, an ARM1176),
# riscv64 (Debian 13's riscv64 packages, under qemu-system-riscv64 with
# OpenSBI's firmware; Debian 12 has no riscv64 kernel) or mipsel (Debian
# 12's mipsel packages and its 4kc-malta kernel, on qemu's Malta board as
# a 24Kf; Debian 13 has no mipsel archive).  Packages are downloaded once
# into the cache directory ($CAMTOOLS_KERNEL_CACHE, else ~/.cache/camtools)
# and unpacked there.  Exits 77 when the archive does not serve the
# kernel the lists name.
set -euo pipefail
# The bounds, each inside the next, each only against a hang, and each
# failing with what it saw: a guest's wait for a device to appear
# (camtools.wait on the guest's command line, seconds of its clock; a
# suite waits for two at most), the guest's whole run under qemu, and
# the test's TIMEOUT in CMakeLists.txt, which also holds a wait of up to
# CAMTOOLS_CACHE_WAIT for another run's download (scripts/cache.sh).
guest_wait=120
qemu_limit=480
# Ctrl-C reaches qemu and timeout as it does this script, all in the
# caller's process group; the script ends once they have.
trap 'exit 130' INT
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 release=$2 suite=$3 work=$4 tools=$5 probe=$6 texts=$7
shift 7

. "$here/../../scripts/deps.sh"
case $arch in
amd64) host_packages=(qemu-system-x86 busybox-static kmod cpio xz-utils v4l-utils) ;;
arm64|armhf|armel) host_packages=(qemu-system-arm kmod cpio xz-utils binutils) ;;
mipsel) host_packages=(qemu-system-mips kmod cpio xz-utils binutils) ;;
riscv64)
	mapfile -t host_packages < <(riscv64_qemu_packages)
	host_packages+=(kmod cpio xz-utils binutils) ;;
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
own=$(debian_codename)
codename=$(debian_codename "$release")
# The package linux-image-ARCH names the release's current kernel; without
# the package lists, the newest of the release's kernels already whole in
# the cache serves.
# armhf's kernel for ARMv7 boards is armmp, armel's for the Raspberry Pi
# Zero and 1 rpi, mipsel's for the Malta board 4kc-malta.
case $arch in
armhf) flavour=armmp ;;
armel) flavour=rpi ;;
mipsel) flavour=4kc-malta ;;
*) flavour=$arch ;;
esac
pkg=$(bash "$fetch" --release "$codename" --name "$arch" "^linux-image-$flavour") || pkg=
if [ -z "$pkg" ]; then
	pkg=$(for d in "$cache/$codename"-linux-image-*-"$flavour".unpacked; do
		cache_complete "$d" && basename "$d" .unpacked
	done | sort -V | tail -n 1)
	pkg=${pkg#"$codename"-}
	[ -n "$pkg" ] || { echo "no $codename $arch kernel package known (see the message above) or cached in $cache" >&2; exit 1; }
	echo "using $pkg, the newest $codename kernel in $cache" >&2
fi

# modules_dir ROOT: the unpacked package's module directory, lib/modules/R
# in Debian 12's packages, usr/lib/modules/R in Debian 13's.
modules_dir() {
	find "$1" -mindepth 3 -maxdepth 4 -type d -path "$1/*lib/modules/*" | head -n 1
}

# fill_kernel ROOT: Debian's kernel package, its modules indexed.  Where
# the package keeps them under usr/, lib is made a link to usr/lib, as a
# merged /usr has it, for depmod and modprobe to find them.
fill_kernel() {
	local root=$1 dir fetched=yes
	echo "Downloading $codename's $pkg into $cache" >&2
	# apt's messages kept whole, for the caller to read once this returns
	bash "$fetch" --release "$codename" "$arch" "$root" "$pkg" \
		2>"$work/fetch.err" || fetched=no
	cat "$work/fetch.err" >&2
	if [ "$fetched" = no ] || ! dir=$(modules_dir "$root") || [ -z "$dir" ]; then
		echo "no lib/modules in $pkg" >&2
		return 1
	fi
	if [ "${dir#"$root"/usr/lib/}" != "$dir" ] && [ ! -e "$root/lib" ]; then
		ln -s usr/lib "$root/lib"
	fi
	depmod -b "$root" "$(basename "$dir")"
}
kroot="$cache/$codename-$pkg.unpacked"
rm -f "$work/fetch.err"
if ! cache_fill "$kroot" fill_kernel; then
	# A package the lists name that the archive does not serve (Debian
	# 13's armel kernels, on some mirrors): there is no kernel to boot,
	# which the test's SKIP_RETURN_CODE, where it has one, takes.
	if grep -q ' 404 ' "$work/fetch.err" 2>/dev/null; then
		echo "SKIP: the archive does not serve $codename's $pkg for $arch (404 Not Found)" >&2
		exit 77
	fi
	exit 1
fi
kernel_release=$(basename "$(modules_dir "$kroot")")
# The image is boot/vmlinuz-R on most architectures, boot/vmlinux-R on
# riscv64: whichever the package holds.
vmlinuz=$(find "$kroot" -path "*boot/vmlinu[xz]-$kernel_release" | head -n 1)
[ -n "$vmlinuz" ] || { echo "no boot/vmlinuz-$kernel_release or vmlinux in $kroot" >&2; exit 1; }

# The guest's busybox and v4l2-ctl: the build machine's own on amd64, with
# the libraries ldd names; Debian's arm64 or armhf ones of the machine's
# release, with all they depend on; riscv64's are Debian 13's, mipsel's
# Debian 12's.  armel's are Debian 12's too: mirrors may not serve Debian
# 13's armel security updates (libc6 among them), as they may not its
# kernel.
sysroot=/
case $arch in
riscv64) guest_release=trixie ;;
mipsel|armel) guest_release=bookworm ;;
*) guest_release=$own ;;
esac
if [ "$arch" != amd64 ]; then
	sysroot="$cache/guest-$guest_release-$arch"
	cache_complete "$sysroot" ||
		echo "Downloading $arch busybox and v4l2-ctl into $cache" >&2
	fill_guest() {
		bash "$fetch" --release "$guest_release" --depends "$arch" "$1" \
			busybox-static v4l-utils
	}
	cache_fill "$sysroot" fill_guest
fi

GUEST_SYSROOT=$sysroot bash "$here/initramfs.sh" "$work/initrd.gz" "$kroot" \
	"$kernel_release" "$here/parity" "$tools/camsize" "$tools/camwindow" \
	"$tools/camconfig" "$probe" "$texts" "$@"

serial="$work/serial.log"
rm -f "$serial"
case $arch in
amd64) qemu=(qemu-system-x86_64) console=ttyS0 ;;
arm64) qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57) console=ttyAMA0 ;;
armhf) qemu=(qemu-system-arm -M virt -cpu cortex-a15) console=ttyAMA0 ;;
armel)
	# qemu's Pi Zero has no model of the SoC's power block, whose driver
	# panics at its probe: it is left out.  The SoC's timer interrupts
	# when its counter equals the compare value the kernel wrote, a few
	# microseconds ahead; a host busy enough to pause qemu between the two
	# lets the counter pass it, and the guest then waits for the counter
	# to wrap, 71 minutes on.  Counted in instructions (icount), the
	# guest's time stands still while qemu is paused, and an idle guest
	# skips ahead to its next timer.
	dtb=$(find "$kroot" -name bcm2835-rpi-zero.dtb | head -n 1)
	[ -n "$dtb" ] || { echo "no bcm2835-rpi-zero.dtb in $kroot" >&2; exit 1; }
	qemu=(qemu-system-arm -M raspi0 -dtb "$dtb" -icount "shift=0,sleep=off")
	console=ttyAMA0
	args="initcall_blacklist=bcm2835_power_driver_init" ;;
mipsel)
	# no VGA: Malta's Cirrus card needs a ROM that Debian 13's qemu-system-mips
	# does not bring
	qemu=(qemu-system-mipsel -M malta -cpu 24Kf -vga none) console=ttyS0 ;;
riscv64)
	# OpenSBI's generic firmware: qemu's own copy (Debian 12), or the
	# opensbi package's (Debian 13)
	bios=
	for f in /usr/share/qemu/opensbi-riscv64-generic-fw_dynamic.bin \
	    /usr/lib/riscv64-linux-gnu/opensbi/generic/fw_dynamic.bin; do
		[ -e "$f" ] && { bios=$f; break; }
	done
	[ -n "$bios" ] || { echo "no OpenSBI firmware for qemu-system-riscv64" >&2; exit 1; }
	qemu=(qemu-system-riscv64 -M virt -bios "$bios") console=ttyS0 ;;
esac
status=0
start=$(date +%s)
# qemu stays in this script's process group (--foreground), for Ctrl-C to
# reach it; should the script end first, by any signal (ctest's SIGKILL
# too), the kernel sends timeout SIGTERM as its parent goes, which
# timeout passes on to qemu, and qemu SIGKILL should timeout go before it
# (PR_SET_PDEATHSIG).  qemu starts no process of its own.
setpriv --pdeathsig TERM -- timeout --foreground "$qemu_limit" \
	setpriv --pdeathsig KILL -- "${qemu[@]}" -accel tcg -m 512 -smp 1 -no-reboot -nic none \
	-display none -monitor none -serial "file:$serial" \
	-kernel "$vmlinuz" -initrd "$work/initrd.gz" \
	-append "console=$console panic=-1 quiet loglevel=3 camtools.suite=$suite camtools.wait=$guest_wait${args:+ $args}" \
	</dev/null || status=$?
tr -d '\r' < "$serial" | sed -n '/^@@@ guest start/,/^@@@ guest end/p'
echo "# $arch guest on $codename's $kernel_release, $suite: $(( $(date +%s) - start )) s under qemu"
if [ "$status" -eq 124 ]; then
	echo "FAIL: the guest did not finish within $qemu_limit s; the end of its console:" >&2
	tr -d '\r' < "$serial" | tail -n 40 >&2
	exit 1
fi
if ! tr -d '\r' < "$serial" | grep -q '^@@@ guest end status=0$'; then
	echo "FAIL: the guest did not report success (qemu status $status)" >&2
	tail -n 30 "$serial" >&2
	exit 1
fi
