# SPDX-License-Identifier: ISC
# Sourced by the other scripts: need_packages PKG... makes sure the Debian
# packages are installed, installing them with apt-get when run as root.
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
	apt-get update -q >&2 || exit 1
	apt-get install -y -q "${missing[@]}" >&2 || exit 1
}

BUILD_PACKAGES=(cmake make g++ pkg-config libfuse3-dev fuse3)
TEST_PACKAGES=(libgtest-dev binutils groff-base dpkg dpkg-dev lintian)
# The static tools: musl's headers, start files and libc.a.
STATIC_PACKAGES=(musl-tools musl-dev)
# The benchmark: instruction counts and system calls.
BENCH_PACKAGES=(valgrind strace)
# The kernel tier: Debian's kernel under qemu with the vivid driver.
KERNEL_PACKAGES=(qemu-system-x86 busybox-static kmod cpio v4l-utils)
# The tools cross-built for arm64 boards and their kernel tier: Debian's
# cross compiler and arm64 kernel headers, qemu for aarch64; arm64's musl,
# kernel, busybox and v4l2-ctl are unpacked into the cache
# (scripts/debian-fetch.sh), not installed.
ARM64_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
	linux-libc-dev-arm64-cross qemu-system-arm kmod cpio binutils dpkg-dev lintian)
