#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# A cross build's tools and package: the tools static, of the target's
# architecture and within their size; the package of that architecture,
# holding what it should, accepted by lintian, and identical when built
# from fresh build directories in two places.
#   cross-package.sh ARCH BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN STRIP TOOL...
set -euo pipefail
arch=$1 build=$2 src=$3 version=$4 toolchain=$5 strip=$6
shift 6
size=${strip%strip}size
. "$(dirname "$0")/tap.sh"

# The ELF machine, and for the oldest targets the level the code is of:
# armel's ARMv5TE with no floating-point registers, mipsel's MIPS32r2 o32.
level=
case $arch in
arm64) machine=AArch64 ;;
armhf) machine=ARM ;;
armel) machine=ARM level="Tag_CPU_arch: v5TE" ;;
riscv64) machine=RISC-V ;;
mipsel) machine="MIPS R3000" level="o32, mips32r2" ;;
*) echo "cross-package.sh: no machine known for $arch" >&2; exit 2 ;;
esac
# Code and data, as size counts them (text, data and bss): the files are
# larger, their segments being aligned to 64 KiB on arm64.
budget=$((48 * 1024))
for tool in "$@"; do
	name=$(basename "$tool")
	header=$(readelf -hlW "$tool")
	grep -q "Machine: *$machine" <<<"$header" && ok=yes || ok=no
	result "$name is an $machine program" "$ok"
	grep -qE 'interpreter|DYNAMIC' <<<"$header" && ok=no || ok=yes
	result "$name is static: no loader, no libraries" "$ok"
	if [ -n "$level" ]; then
		attrs=$(readelf -hAW "$tool")
		grep -qF "$level" <<<"$attrs" && ! grep -q Tag_ABI_VFP_args <<<"$attrs" &&
			ok=yes || ok=no
		result "$name: $level, no floating-point registers" "$ok" \
			"$(grep -E 'Flags|Tag_' <<<"$attrs")"
	fi
	dec=$("$size" "$tool" | awk 'NR == 2 { print $4 }')
	[ "$dec" -le "$budget" ] && ok=yes || ok=no
	result "$name: $dec bytes of code and data, within $budget" "$ok"
done

# Two fresh builds, configured as this one.
scratch=$(mktemp -d /tmp/camtools-cross-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
vars=()
for v in CAMTOOLS_MUSL_LIB CAMTOOLS_MUSL_INCLUDE CAMTOOLS_UAPI_INCLUDE CAMTOOLS_UAPI_ASM; do
	vars+=("-D$(sed -n "s/^$v:[A-Z]*=/$v=/p" "$build/CMakeCache.txt")")
done
deb=camtools_${version}_$arch.deb
for dir in one two/deeper; do
	if ! out=$(cmake -S "$src" -B "$scratch/$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
	    -DCAMTOOLS_STATIC=ON -DCAMTOOLS_TESTS=OFF "${vars[@]}" 2>&1 &&
	    cmake --build "$scratch/$dir" -j "$(nproc)" 2>&1 &&
	    (cd "$scratch/$dir" && cpack -G DEB 2>&1)); then
		result "a fresh build in $dir gives $deb" no "$out"
		exit 1
	fi
done
first="$scratch/one/$deb"
[ -f "$first" ] && ok=yes || ok=no
result "cpack gives $deb" "$ok" "$(ls "$scratch/one")"
[ "$ok" = yes ] || exit 1
[ "$(dpkg-deb -f "$first" Architecture)" = "$arch" ] && ok=yes || ok=no
result "Architecture: $arch" "$ok" "$(dpkg-deb -f "$first")"
[ -z "$(dpkg-deb -f "$first" Depends)" ] && ok=yes || ok=no
result "static tools depend on nothing" "$ok" "$(dpkg-deb -f "$first" Depends)"
contents=$(dpkg-deb -c "$first")
for f in usr/bin/camsize usr/bin/camwindow usr/bin/camconfig \
    usr/share/man/man1/camsize.1.gz usr/share/doc/camtools/copyright \
    usr/share/doc/camtools/changelog.gz usr/share/bash-completion/completions/camsize; do
	grep -q " \./$f\$" <<<"$contents" && ok=yes || ok=no
	result "the package holds $f" "$ok"
done
grep -q camsim <<<"$contents" && ok=no || ok=yes
result "the package holds nothing of camsim" "$ok"
# lintian's own verdict: a run that fails is no acceptance
verdict=$(lintian --fail-on error,warning "$first" 2>&1) && ok=yes || ok=no
result "lintian: no errors or warnings" "$ok" "$verdict"
cmp -s "$first" "$scratch/two/deeper/$deb" && ok=yes || ok=no
result "identical from another build directory" "$ok"

# The kernel's headers of the build machine, given for the target's, stop
# the configuration: the records would compile, the numbers be wrong.
own_asm=/usr/include/$(dpkg-architecture -qDEB_BUILD_MULTIARCH)/asm
if out=$(cmake -S "$src" -B "$scratch/wrong" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCAMTOOLS_STATIC=ON -DCAMTOOLS_TESTS=OFF "${vars[@]}" \
    -DCAMTOOLS_UAPI_ASM="$own_asm" 2>&1); then
	ok=no
else
	grep -q "The kernel headers given are not for" <<<"$out" && ok=yes || ok=no
fi
result "the build machine's kernel headers ($own_asm) stop the configuration" "$ok" "$out"

finish
