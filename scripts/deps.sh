# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# What it sets, the scripts that source it use.
# shellcheck disable=SC2034
# Sourced by the other scripts: need_packages PKG... makes sure the Debian
# packages are installed, installing them with apt-get when run as root;
# debian_codename and debian_sources name a Debian release and its
# package sources.
need_packages() {
	local missing=() p
	for p in "$@"; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
			grep -q 'install ok installed' || missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" -ne 0 ]; then
		echo "Missing Debian packages. Install them with:" >&2
		echo "  apt-get install ${missing[*]}   (as root, or with sudo)" >&2
		exit 1
	fi
	echo "Installing ${missing[*]}" >&2
	export DEBIAN_FRONTEND=noninteractive
	# Another run's install holds dpkg's lock for a while: wait for it.
	apt-get update -q -o DPkg::Lock::Timeout=600 >&2 || exit 1
	# Recommends are left out: what the scripts need, they name.  Nothing
	# is removed: a package that would take another's place (Debian's
	# gcc-multilib takes the cross compilers') stops the install instead.
	apt-get install -y -q --no-install-recommends --no-remove \
		-o DPkg::Lock::Timeout=600 "${missing[@]}" >&2 || exit 1
}

# debian_codename RELEASE: the codename of a release given by number or
# codename; without RELEASE, this machine's own.
debian_codename() {
	local release=${1:-}
	if [ -z "$release" ]; then
		release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
		[ -n "$release" ] ||
			{ echo "cannot tell this machine's Debian release from /etc/os-release" >&2; return 1; }
	fi
	case $release in
	12|bookworm) echo bookworm ;;
	13|trixie) echo trixie ;;
	*) echo "unknown Debian release $release (12, 13, bookworm or trixie)" >&2; return 1 ;;
	esac
}

# debian_sources CODENAME: this machine's Debian sources (its own release,
# -updates and -security, from whatever mirrors it uses) as one-line
# sources for CODENAME, main only, checked with Debian's archive keys.
debian_sources() {
	local want=$1 own uri suite found='' keys=/usr/share/keyrings/debian-archive-keyring.gpg opts=
	own=$(debian_codename) || return 1
	[ -e "$keys" ] && opts="[signed-by=$keys] "
	while read -r uri suite; do
		case $suite in
		"$own"|"$own"-updates|"$own"-security)
			echo "deb $opts$uri $want${suite#"$own"} main"
			found=yes ;;
		esac
	done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
		'Created-By: Packages' | sort -u)
	[ -n "$found" ] ||
		{ echo "this machine's apt sources name no $own suite to derive $want's from" >&2; return 1; }
}

BUILD_PACKAGES=(cmake make g++ pkg-config libfuse3-dev fuse3)
# valgrind: every byte a tool hands the driver, checked; shellcheck and
# clang-tidy: the static checks.
TEST_PACKAGES=(libgtest-dev binutils groff-base dpkg dpkg-dev lintian valgrind
	shellcheck clang-tidy)
# The static tools: musl's headers, start files and libc.a.
STATIC_PACKAGES=(musl-tools musl-dev)
# The benchmark: instruction counts and system calls.
BENCH_PACKAGES=(valgrind strace)
# The kernel tier: Debian's kernel under qemu with the vivid driver.
# Either release's kernel: modules may come compressed with xz.
KERNEL_PACKAGES=(qemu-system-x86 busybox-static kmod cpio xz-utils v4l-utils)
# What every cross build's tier needs beside its compiler and emulator:
# the guest's root (depmod, cpio, xz for Debian 13's modules), readelf and
# size, and the package and its lint.
CROSS_PACKAGES=(kmod cpio xz-utils binutils dpkg-dev lintian)
# The tools cross-built for arm64 boards and their kernel tier: Debian's
# cross compiler and arm64 kernel headers, qemu for aarch64; arm64's musl,
# kernel, busybox and v4l2-ctl are unpacked into the cache
# (scripts/debian-fetch.sh), not installed.
ARM64_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
	linux-libc-dev-arm64-cross qemu-system-arm "${CROSS_PACKAGES[@]}")
# The same for 32-bit ARM boards (armhf), with qemu's user mode to run the
# tools as one CPU and another.  armel's compiler and headers: armhf's
# tools are built against armel's musl (cmake/arm-linux-musleabihf.cmake).
ARMHF_PACKAGES=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi
	linux-libc-dev-armel-cross qemu-system-arm qemu-user "${CROSS_PACKAGES[@]}")
# The same for the oldest 32-bit ARM (armel).
ARMEL_PACKAGES=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi
	linux-libc-dev-armel-cross qemu-system-arm qemu-user "${CROSS_PACKAGES[@]}")
# The same for MIPS32r2 little-endian (mipsel).
MIPSEL_PACKAGES=(g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
	linux-libc-dev-mipsel-cross qemu-system-mips qemu-user "${CROSS_PACKAGES[@]}")
# The same for RISC-V boards (riscv64), whose qemu the releases package
# apart: Debian 12's qemu-system-misc with OpenSBI's firmware in
# qemu-system-data, Debian 13's qemu-system-riscv, which brings opensbi.
# Debian 12 has no riscv64 archive: musl, the kernel and the guest's
# programs are Debian 13's whatever the machine runs.
RISCV64_PACKAGES=(g++-riscv64-linux-gnu binutils-riscv64-linux-gnu
	linux-libc-dev-riscv64-cross "${CROSS_PACKAGES[@]}")
# riscv64_qemu_packages: this machine's release's qemu packages for
# riscv64, one a line.
riscv64_qemu_packages() {
	case $(debian_codename) in
	bookworm) printf '%s\n' qemu-system-misc qemu-system-data ;;
	*) echo qemu-system-riscv ;;
	esac
}
