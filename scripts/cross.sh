# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# What it sets, the scripts that source it use.
# shellcheck disable=SC2034
# Sourced by scripts/test.sh and scripts/release.sh, after deps.sh: the
# static tools' cross builds.
#   cross_target ARCH   sets toolchain (the toolchain file), musl_triplet
#                       (musl's directory names), musl_arch (the Debian
#                       architecture whose musl-dev serves), musl_release
#                       (the Debian release it comes from, empty for the
#                       machine's own) and packages (what the build and its
#                       tier need); fails for an architecture it does not
#                       know
#   cross_musl          unpacks musl_arch's musl-dev into the cache, once,
#                       and sets musl to the cache's entry
cross_target() {
	musl_release='' musl_arch=$1
	case $1 in
	arm64)
		toolchain=cmake/aarch64-linux-musl.cmake musl_triplet=aarch64-linux-musl
		packages=("${ARM64_PACKAGES[@]}") ;;
	armhf)
		# armel's musl: armhf's is ARMv7 code (cmake/arm-linux-musleabihf.cmake)
		toolchain=cmake/arm-linux-musleabihf.cmake musl_triplet=arm-linux-musleabi
		packages=("${ARMHF_PACKAGES[@]}") musl_arch=armel ;;
	armel)
		toolchain=cmake/arm-linux-musleabi.cmake musl_triplet=arm-linux-musleabi
		packages=("${ARMEL_PACKAGES[@]}") ;;
	riscv64)
		toolchain=cmake/riscv64-linux-musl.cmake musl_triplet=riscv64-linux-musl
		mapfile -t packages < <(riscv64_qemu_packages)
		packages+=("${RISCV64_PACKAGES[@]}")
		musl_release=13 ;;
	mipsel)
		# Debian 13 has no mipsel archive: musl is Debian 12's
		toolchain=cmake/mipsel-linux-musl.cmake musl_triplet=mipsel-linux-musl
		packages=("${MIPSEL_PACKAGES[@]}")
		musl_release=12 ;;
	*) echo "no cross build known for $1" >&2; return 1 ;;
	esac
}

# fill_musl DIR: cross_musl's filling of the cache's entry DIR.
fill_musl() {
	bash scripts/debian-fetch.sh ${musl_release:+--release "$musl_release"} \
		"$musl_arch" "$1" musl-dev || return 1
	[ "$musl_arch" = riscv64 ] || return 0
	# Debian 13's riscv64 start files carry debug relocations
	# (R_RISCV_SET_ULEB128) that Debian 12's linker crashes on; the tools
	# need no debug information of musl's.
	local crt
	for crt in crt1.o Scrt1.o rcrt1.o; do
		riscv64-linux-gnu-objcopy --strip-debug \
			"$1/usr/lib/$musl_triplet/$crt" || return 1
	done
}

cross_musl() {
	. scripts/cache.sh || return 1
	musl="$CAMTOOLS_CACHE/musl-$musl_arch"
	cache_complete "$musl" ||
		echo "Unpacking Debian's $musl_arch musl-dev into $musl" >&2
	cache_fill "$musl" fill_musl
}
