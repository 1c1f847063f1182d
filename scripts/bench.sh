#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Cost of one tool run against camsim: the dynamic (glibc) and static (musl)
# builds side by side, and a minimal static C program making the same
# requests as the floor.  Prints instructions per run (callgrind), system
# calls per run (strace) and the wall time of many runs.  Not a timed test.
#   scripts/bench.sh [RUNS]     RUNS for the wall time, default 500
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${STATIC_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
runs=${1:-500}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCAMTOOLS_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
cmake -S . -B build-bench-static -DCMAKE_BUILD_TYPE=Release -DCAMTOOLS_TESTS=OFF \
	-DCAMTOOLS_STATIC=ON >/dev/null
cmake --build build-bench-static -j "$(nproc)" --target camsize camwindow camconfig >/dev/null
musl-gcc -static -O2 -isystem build-bench-static/musl-uapi \
	-o build-bench-static/minimal bench/minimal.c

# The mount point, and strace's output: names mktemp made, which no other
# user can have planted (a link strace would follow, as root).  What the
# trap removes, it removes only once made.
mnt='' trace='' sim=''
trap 'if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || :; wait "$sim" 2>/dev/null || :; fi
	if [ -n "$trace" ]; then rm -f -- "$trace"; fi
	if [ -n "$mnt" ]; then rmdir -- "$mnt"; fi' EXIT
mnt=$(mktemp -d /tmp/camsim-bench-XXXXXX)
trace=$(mktemp /tmp/camsim-bench-strace-XXXXXX)
build-bench/camsim --log-limit 1000000 "$mnt" &
sim=$!
for _ in $(seq 100); do [ -e "$mnt/video" ] && break; sleep 0.05; done
dev="$mnt/video"

instructions() {
	valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
		sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
calls() {
	strace -f -qq -e 'trace=all' -o "$trace" "$@" >/dev/null 2>&1 || true
	wc -l < "$trace"
}
wall() {
	local start end
	start=$(date +%s%N)
	for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
	end=$(date +%s%N)
	echo $(( (end - start) / runs / 1000 ))
}

printf '%-28s %-8s %12s %8s %10s\n' command build instructions syscalls "us/run"
line() {	# LABEL BUILD COMMAND...: prints a row, leaves the wall time in $us
	local label=$1 build=$2
	shift 2
	us=$(wall "$@")
	printf '%-28s %-8s %12s %8s %10s\n' "$label" "$build" \
		"$(instructions "$@")" "$(calls "$@")" "$us"
}
row() {	# LABEL MINIMAL_CASE TOOL ARGS...
	local label=$1 case=$2 tool=$3 dyn
	shift 3
	line "$label" dynamic build-bench/"$tool" -d "$dev" "$@"
	dyn=$us
	line "$label" static build-bench-static/"$tool" -d "$dev" "$@"
	printf '%-28s static/dynamic wall time %s\n' "$label" \
		"$(awk -v s="$us" -v d="$dyn" 'BEGIN { printf "%.2f", s / d }')"
	line "$label" minimal build-bench-static/minimal "$case" -d "$dev" "$@"
}
row "camconfig -r -s" config camconfig -r -s
row "camsize -s -H 1 -f 2" modes camsize -s -H 1 -f 2
row "camsize -w 320 -h 240" size camsize -w 320 -h 240
