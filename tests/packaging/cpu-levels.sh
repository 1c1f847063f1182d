#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# A cross build's tools on the oldest CPUs they are built for, under qemu's
# user mode, which holds a program to the CPU's instruction set: run as
# each of them, each tool prints its usage (status 1) and says that a
# missing device cannot be opened (status 2).  Run as the CPU one level
# below, each dies of an illegal instruction, which shows that qemu does
# hold it to the level.
#   cpu-levels.sh ARCH TOOL...
set -euo pipefail
arch=$1
shift
case $arch in
# ARMv5TE (the ARM926EJ-S of IP cameras), ARMv6 (the Raspberry Pi Zero and
# 1's ARM1176) and ARMv7; ARMv4 below
armel) qemu=qemu-arm runs="arm926 arm1176 cortex-a7" below=sa1110 ;;
# Every CPU of a system that calls itself armhf: ARMv6 with VFP (the
# Raspberry Pi Zero and 1's ARM1176, Raspberry Pi OS's armhf) and ARMv7;
# ARMv4 below, as armel's, whose libraries the tools are built with
armhf) qemu=qemu-arm runs="arm1176 cortex-a7 cortex-a15" below=sa1110 ;;
# MIPS32r2 (Ingenic's T-series are r2); MIPS32r1 below
mipsel) qemu=qemu-mipsel runs="24Kf 34Kf" below=4Kc ;;
*) echo "cpu-levels.sh: no CPUs known for $arch" >&2; exit 2 ;;
esac
command -v "$qemu" >/dev/null ||
	{ echo "cpu-levels.sh: no $qemu; install it with: apt-get install qemu-user" >&2; exit 1; }
. "$(dirname "$0")/tap.sh"

# run CPU TOOL ARG...: the tool's status and what it wrote to stderr,
# its stdout left out; run from its directory, as ./TOOL.
run() {
	local cpu=$1 tool=$2 status=0 err
	shift 2
	err=$(cd "$(dirname "$tool")" && "$qemu" -cpu "$cpu" "./$(basename "$tool")" "$@" 2>&1 >/dev/null) ||
		status=$?
	printf '%s %s' "$status" "$err"
}

for tool in "$@"; do
	name=$(basename "$tool")
	for cpu in $runs; do
		got=$(run "$cpu" "$tool")
		case $got in
		"1 Usage: ./$name "*) ok=yes ;;
		*) ok=no ;;
		esac
		result "$name as $cpu: its usage, status 1" "$ok" "$got"
		got=$(run "$cpu" "$tool" -d /nonexistent)
		[ "$got" = "2 open: No such file or directory" ] && ok=yes || ok=no
		result "$name as $cpu: no device, status 2" "$ok" "$got"
	done
	got=$(run "$below" "$tool" 2>&1)
	# 128 + SIGILL: qemu ends itself with the guest's signal
	[ "${got%% *}" = 132 ] && ok=yes || ok=no
	result "$name as $below: an illegal instruction" "$ok" "$got"
done

finish
