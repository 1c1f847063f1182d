#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Build everything and run the whole test suite.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UBSan, in build-sanitize/
#   scripts/test.sh --static    the tools static against musl, in build-static/
#   scripts/test.sh --arm64     the static tools cross-built for arm64 boards,
#                               in build-arm64/: their package, and the kernel
#                               tier on Debian's arm64 kernel under qemu
#   scripts/test.sh --armhf     the same for 32-bit ARM boards, in build-armhf/;
#                               then 32-bit x86 tools against camsim, in
#                               build-i386/
#   scripts/test.sh --armel     the same for the oldest 32-bit ARM cameras and
#                               boards (ARMv5TE, the Raspberry Pi Zero and 1),
#                               in build-armel/, also run under qemu as an
#                               ARM926 and an ARM1176
#   scripts/test.sh --riscv64   the same for RISC-V boards, in build-riscv64/,
#                               on Debian 13's riscv64 kernel alone
#   scripts/test.sh --mipsel    the same for MIPS32r2 cameras, in build-mipsel/,
#                               on Debian 12's malta kernel alone
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: test.sh [--sanitize | --static | --arm64 | --armhf | --armel | --riscv64 | --mipsel]"
case "$#:${1:-}" in
0:|1:--sanitize|1:--static|1:--arm64|1:--armhf|1:--armel|1:--riscv64|1:--mipsel) ;;
*) echo "$usage" >&2; exit 2 ;;
esac
. scripts/deps.sh
# Here FUSE must be there: the tests that run camsim would skip without it
# (as in a distribution's build root) and test nothing.
export CAMTOOLS_REQUIRE_FUSE=1
# A cross build: the toolchain file, musl's directory names for the target
# and the packages it needs (scripts/cross.sh).
. scripts/cross.sh
case ${1:-} in
--arm64|--armhf|--armel|--riscv64|--mipsel) cross_target "${1#--}" ;;
esac
if [ -n "${toolchain:-}" ]; then
	arch=${1#--}
	need_packages "${BUILD_PACKAGES[@]}" "${packages[@]}"
	cross_musl
	cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
		-DCAMTOOLS_STATIC=ON -DCAMTOOLS_WERROR=ON -DCAMTOOLS_TESTS=ON \
		-DCAMTOOLS_MUSL_LIB="$musl/usr/lib/$musl_triplet" \
		-DCAMTOOLS_MUSL_INCLUDE="$musl/usr/include/$musl_triplet"
	cmake --build "build-$arch" -j "$(nproc)"
	ctest --test-dir "build-$arch" -j "$(nproc)" --output-on-failure --no-tests=error
	[ "$arch" = armhf ] || exit 0
	# And 32-bit tools against camsim on this PC: i386 ones, whose format
	# requests are the 32-bit numbers as armhf's are.  Debian's
	# g++-multilib would remove the cross compilers; g++-N-multilib of
	# the machine's g++ does not, and brings the 32-bit C++ headers
	# (lib32stdc++-N-dev) as well as the C library and libgcc.
	gcc_major=$(g++ -dumpversion | cut -d. -f1)
	need_packages "${TEST_PACKAGES[@]}" "g++-$gcc_major-multilib"
	cmake -S . -B build-i386 -DCAMTOOLS_TOOLS_M32=ON -DCAMTOOLS_WERROR=ON \
		-DCAMTOOLS_TESTS=ON
	cmake --build build-i386 -j "$(nproc)"
	exec ctest --test-dir build-i386 -L tools -j "$(nproc)" --output-on-failure \
		--no-tests=error
fi
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${KERNEL_PACKAGES[@]}"

dir=build
# The tests always: a build directory configured without them (as the
# install steps do) must not leave stale test binaries to run.
flags=(-DCAMTOOLS_WERROR=ON -DCAMTOOLS_TESTS=ON)
case "${1:-}" in
--sanitize)
	dir=build-sanitize
	flags+=(-DCAMTOOLS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
--static)
	need_packages "${STATIC_PACKAGES[@]}"
	dir=build-static
	flags+=(-DCAMTOOLS_STATIC=ON) ;;
esac
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}"
cmake --build "$dir" -j "$jobs"
# Not the release tier, which builds every architecture several times
# over in clean roots: ctest -L release runs it.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error -LE '^release$'
