#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Whether any test's verdict depends on how busy the machine is.  First
# scripts/test.sh and scripts/test.sh --sanitize, as a user runs them
# (they build both trees, and their suites must pass on a quiet machine);
# then ROUNDS rounds in which both trees' suites run at once on CORES
# alone, each of those cores kept busy by a spinning process as well.  A
# failed run's output is kept in load-check/, named by its round and tree.
#   load-check.sh [--rounds N] [--cores LIST] [--label REGEX]
#     N rounds (3), on the cores taskset's LIST names (0,1), running the
#     tests whose ctest label matches REGEX (^(unit|tools|camsim|scripts)$:
#     all but the slow tiers, kernel and packaging, which time nothing
#     either: each of their waits is for its event, its bound only against
#     a hang; --label kernel runs the kernel tier's boots so)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
	echo "usage: load-check.sh [--rounds N] [--cores LIST] [--label REGEX]" >&2
	exit 2
}
rounds=3 cores=0,1 label='^(unit|tools|camsim|scripts)$'
while [ $# -gt 0 ]; do
	[ $# -ge 2 ] || usage
	case $1 in
	--rounds) rounds=$2 ;;
	--cores) cores=$2 ;;
	--label) label=$2 ;;
	*) usage ;;
	esac
	shift 2
done
case $rounds in ''|*[!0-9]*) usage ;; esac
# nproc counts the cores a process may run on.
n=$(taskset -c "$cores" nproc) || usage

scripts/test.sh
scripts/test.sh --sanitize
export CAMTOOLS_REQUIRE_FUSE=1

# bound COMMAND... &: COMMAND on CORES, dying with this script, even by
# SIGKILL.  In the background only: the exec replaces the subshell that
# runs the function there, so that this script is COMMAND's parent.
bound() {
	exec setpriv --pdeathsig KILL -- taskset -c "$cores" "$@"
}
spinners=()
trap 'kill "${spinners[@]}" 2>/dev/null || :' EXIT
for _ in $(seq "$n"); do
	bound bash -c 'while :; do :; done' &
	spinners+=($!)
done

mkdir -p load-check
passed=0 failed=0
for round in $(seq "$rounds"); do
	start=$SECONDS
	runs=()
	for tree in build build-sanitize; do
		bound ctest --test-dir "$tree" -j "$n" -L "$label" \
			--output-on-failure --no-tests=error \
			>"load-check/round$round-$tree.log" 2>&1 &
		runs+=("$!:$tree")
	done
	for run in "${runs[@]}"; do
		log=load-check/round$round-${run#*:}.log
		if wait "${run%%:*}"; then
			passed=$((passed + 1))
			rm "$log"
		else
			failed=$((failed + 1))
			echo "round $round, ${run#*:}: failed; its output is in $log" >&2
			sed -n '/^The following tests FAILED:/,$p' "$log" >&2
		fi
	done
	echo "round $round of $rounds done on cores $cores in $((SECONDS - start)) s:" \
		"$passed passed, $failed failed so far" >&2
done
echo "load-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
