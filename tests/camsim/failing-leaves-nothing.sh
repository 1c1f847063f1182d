#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# A suite's tests that fail, because camsim cannot start (/bin/false bound
# over it in a mount namespace of their own), leave no tree or mount
# behind in the TMPDIR they were given.
#   failing-leaves-nothing.sh CAMSIM SUITE FILTER
set -euo pipefail
camsim=$1 suite=$2 filter=$3
{ [ "$(id -u)" -eq 0 ] && unshare -m true; } 2>/dev/null ||
	{ echo "skipped: needs root and mount namespaces"; exit 77; }
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
# removed by its path, which must not depend on the working directory
case ${TMPDIR:-/tmp} in
/*) ;;
*) echo "failing-leaves-nothing.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT
mkdir "$tmp/given"
out=$(unshare -m bash -c '
	camsim=$1 suite=$2 filter=$3 tmp=$4
	mount --bind /bin/false "$camsim"
	# What the namespace copied, mounts of other tests among them, by
	# id: a rename above one of those (another test moving its tree)
	# changes the path the table gives it, never its id.  The namespace
	# is private: a mount new in it is one the suite made.
	ids() { cut -d " " -f 1 /proc/self/mountinfo; }
	before=$(ids)
	if TMPDIR=$tmp/given "$suite" --gtest_filter="$filter" >"$tmp/run" 2>&1; then
		echo "FAIL: the tests passed with camsim unable to start:"
		cat "$tmp/run"
		exit 1
	fi
	grep -q "^\[  FAILED  \]" "$tmp/run" || { echo "FAIL: no test failed:"; cat "$tmp/run"; exit 1; }
	left=$(find "$tmp/given" -mindepth 1)
	[ -z "$left" ] || { echo "FAIL: failed tests left in TMPDIR:"; echo "$left"; exit 1; }
	new=$(ids | grep -vxFf <(echo "$before") || :)
	[ -z "$new" ] || {
		echo "FAIL: failed tests left mounts:"
		for id in $new; do grep "^$id " /proc/self/mountinfo; done
		exit 1
	}
' - "$camsim" "$suite" "$filter" "$tmp") || { echo "$out"; exit 1; }
echo "passed: $filter failed and left nothing in its TMPDIR"
