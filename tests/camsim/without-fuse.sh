#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Without a /dev/fuse (an empty /dev in a mount namespace of its own), a
# suite's tests that run camsim skip, saying why; where FUSE is required
# (CAMTOOLS_REQUIRE_FUSE=1) they fail, saying why.
#   without-fuse.sh SUITE TEST
set -euo pipefail
suite=$1 test=$2
{ [ "$(id -u)" -eq 0 ] && unshare -m true; } 2>/dev/null ||
	{ echo "skipped: needs root and mount namespaces"; exit 77; }
without() {
	unshare -m sh -c 'mount -t tmpfs nodev /dev && exec "$@"' - "$@" 2>&1
}
why="FUSE is not available (/dev/fuse: No such file or directory)"
out=$(without env -u CAMTOOLS_REQUIRE_FUSE "$suite" --gtest_filter="$test") || {
	echo "FAIL: without FUSE, $test did not skip: $out"; exit 1; }
grep -qxF "[  SKIPPED ] $why" <<<"$out" || {
	echo "FAIL: without FUSE, $test did not say it skipped, and why: $out"; exit 1; }
if out=$(without env CAMTOOLS_REQUIRE_FUSE=1 "$suite" --gtest_filter="$test"); then
	echo "FAIL: with FUSE required but missing, $test passed: $out"; exit 1
fi
grep -qxF "$why, and CAMTOOLS_REQUIRE_FUSE=1 requires it" <<<"$out" || {
	echo "FAIL: with FUSE required but missing, $test did not say why: $out"; exit 1; }
! grep -q SKIPPED <<<"$out" || {
	echo "FAIL: with FUSE required but missing, $test spoke of a skip: $out"; exit 1; }
echo "passed: $test skips without FUSE, and fails where it is required"
