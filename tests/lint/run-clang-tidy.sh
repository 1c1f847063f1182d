#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# clang-tidy, with .clang-tidy's checks, on every C and C++ file of
# tools/, common/, sim/ and tests/lib/, compiled as the build in BUILD_DIR
# compiles them (its compile_commands.json), one file a process on every
# core.  Any warning fails.
#   run-clang-tidy.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
command -v clang-tidy >/dev/null ||
	{ echo "skipped: clang-tidy is not installed"; exit 77; }
[ -f "$build/compile_commands.json" ] ||
	{ echo "FAIL: $build has no compile_commands.json"; exit 1; }
cd "$src"
mapfile -d '' files < <(find tools common sim tests/lib -type f \
	\( -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
# Each file's findings in a file of their own, so that the processes'
# lines never interleave.
out=$(mktemp -d)
case $out in
/?*) ;;
*) echo "run-clang-tidy.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
trap 'rm -rf -- "$out"' EXIT
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
	'clang-tidy -p "$1" --quiet "$3" >"$2/$(printf %s "$3" | tr / _)" 2>&1' \
	- "$build" "$out" || status=$?
# The count of warnings clang-tidy left out (the system headers') is no
# finding.
findings=$(cat "$out"/* | grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || :)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
	echo "FAIL: clang-tidy's findings in the ${#files[@]} files (status $status):"
	echo "$findings"
	exit 1
fi
echo "passed: $(clang-tidy --version | sed -n 's/.*LLVM version /clang-tidy /p') finds nothing in ${#files[@]} files"
