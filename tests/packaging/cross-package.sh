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

# The ELF machine, and for the oldest targets what readelf says the code
# is of, each a field of readelf -hA: NAME=VALUE, the field is VALUE;
# NAME~ITEM, ITEM is one of its comma-separated values; !NAME, there is
# no such field.  armel's is ARMv5TE soft float: no VFP instructions
# (Tag_FP_arch, which softfp code has too) and no floating-point
# arguments in VFP registers (Tag_ABI_VFP_args, armhf's).  mipsel's is
# MIPS32r2 o32, its floating point in FPU instructions that run on any
# FPU (-mfpxx); a core without one runs them through the kernel's FPU
# emulator.  armhf's is ARMv6 (the Raspberry Pi Zero and 1's ARM1176),
# not ARMv7, its floats passed in integer registers as armel's libraries
# take them.
attrs=()
case $arch in
arm64) machine=AArch64 ;;
armhf) machine=ARM attrs=("Tag_CPU_arch=v6" "!Tag_ABI_VFP_args") ;;
armel) machine=ARM attrs=("Tag_CPU_arch=v5TE" "!Tag_FP_arch" "!Tag_ABI_VFP_args") ;;
riscv64) machine=RISC-V ;;
mipsel) machine="MIPS R3000"
	attrs=("Flags~o32" "Flags~mips32r2" "FP ABI=Hard float (32-bit CPU, Any FPU)") ;;
*) echo "cross-package.sh: no machine known for $arch" >&2; exit 2 ;;
esac
# attr_holds WANT: readelf's lines on stdin hold WANT.
attr_holds() {
	local want=$1 values
	case $want in
	!*) ! grep -qE "^ *${want#!}:" ;;
	*=*)
		values=$(sed -n "s/^ *${want%%=*}: *//p" | sort -u)
		[ "$values" = "${want#*=}" ] ;;
	*~*)
		values=$(sed -n "s/^ *${want%%~*}: *//p" | tr , '\n' | sed 's/^ *//')
		grep -qxF "${want#*~}" <<<"$values" ;;
	esac
}
claim=
for want in "${attrs[@]}"; do
	case $want in
	!*) claim+="${claim:+, }no ${want#!}" ;;
	*=*) claim+="${claim:+, }${want%%=*}: ${want#*=}" ;;
	*~*) claim+="${claim:+, }${want#*~} in ${want%%~*}" ;;
	esac
done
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
	if [ -n "$claim" ]; then
		fields=$(readelf -hAW "$tool")
		ok=yes
		for want in "${attrs[@]}"; do
			attr_holds "$want" <<<"$fields" || ok=no
		done
		result "$name: $claim" "$ok" \
			"$(grep -E 'Flags|Tag_|ISA|FP ABI' <<<"$fields")"
	fi
	dec=$("$size" "$tool" | awk 'NR == 2 { print $4 }')
	[ "$dec" -le "$budget" ] && ok=yes || ok=no
	result "$name: $dec bytes of code and data, within $budget" "$ok"
done

# Two fresh builds, configured as this one.  The second takes musl from a
# copy under a name with a space in it, and is built in a directory below
# one: paths are handed whole to the compiler, its specs and the linker,
# and none of them shows in the package.
scratch=$(mktemp -d "/tmp/camtools cross.XXXXXX")
trap 'case $scratch in /tmp/?*) rm -rf -- "$scratch" ;; esac' EXIT
mkdir "$scratch/the cache"
vars=() spaced=()
for v in CAMTOOLS_MUSL_LIB CAMTOOLS_MUSL_INCLUDE CAMTOOLS_UAPI_INCLUDE CAMTOOLS_UAPI_ASM; do
	value=$(sed -n "s/^$v:[A-Z]*=//p" "$build/CMakeCache.txt")
	vars+=("-D$v=$value")
	case $v:$value in
	CAMTOOLS_MUSL_*:/?*/usr/*)
		musl=${value%%/usr/*}
		[ -e "$scratch/the cache/${musl##*/}" ] || cp -a "$musl" "$scratch/the cache/"
		spaced+=("-D$v=$scratch/the cache/${musl##*/}${value#"$musl"}") ;;
	CAMTOOLS_MUSL_*)
		result "$v ($value) lies in a tree that can be copied" no
		exit 1 ;;
	*) spaced+=("-D$v=$value") ;;
	esac
done
deb=camtools_${version}_$arch.deb
for dir in one "two spaced/deeper"; do
	if [ "$dir" = one ]; then given=("${vars[@]}"); else given=("${spaced[@]}"); fi
	if ! out=$(cmake -S "$src" -B "$scratch/$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
	    -DCAMTOOLS_STATIC=ON -DCAMTOOLS_TESTS=OFF "${given[@]}" 2>&1 &&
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
cmp -s "$first" "$scratch/two spaced/deeper/$deb" && ok=yes || ok=no
result "identical from another build directory, with musl by a path with a space" "$ok"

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

# The other 32-bit ARM float ABI's musl, Debian's armhf one (both builds
# take armel's), of the same machine and headers, stops the configuration
# at the link, which names the float ABI: not at a file that the specs,
# rewritten for the wrong musl, name wrongly.  It is unpacked into the
# cache as scripts/test.sh --ARCH unpacks the target's.
case $arch in
armel|armhf) other=armhf other_triplet=arm-linux-musleabihf ;;
*) other= ;;
esac
if [ -n "$other" ]; then
	. "$src/scripts/cache.sh"
	other_musl="$CAMTOOLS_CACHE/musl-$other"
	fill_other() { bash "$src/scripts/debian-fetch.sh" "$other" "$1" musl-dev; }
	if ! out=$(cache_fill "$other_musl" fill_other 2>&1); then
		result "$other's musl unpacked into $other_musl" no "$out"
		exit 1
	fi
	if out=$(cmake -S "$src" -B "$scratch/other-abi" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
	    -DCAMTOOLS_STATIC=ON -DCAMTOOLS_TESTS=OFF "${vars[@]}" \
	    -DCAMTOOLS_MUSL_LIB="$other_musl/usr/lib/$other_triplet" \
	    -DCAMTOOLS_MUSL_INCLUDE="$other_musl/usr/include/$other_triplet" 2>&1); then
		ok=no
	else
		# CMake wraps its messages' lines
		words=$(tr -s ' \n' '  ' <<<"$out")
		case $words in
		*"cannot find"*) ok=no ;;
		*"of another float ABI than this compiler's"*"uses VFP register arguments"*) ok=yes ;;
		*) ok=no ;;
		esac
	fi
	result "$other's musl stops the configuration at the float ABI" "$ok" "$out"
fi

finish
