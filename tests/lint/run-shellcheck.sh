#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs shellcheck on every shell file of the source tree, found by name (.sh,
# .bash) and by its first line (#! naming sh, bash or dash), so that a
# new script is checked without being listed; build trees, git's own
# files and what the packaging leaves in debian/ are not the source's.
# Any note fails.
#   run-shellcheck.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v shellcheck >/dev/null ||
	{ echo "skipped: shellcheck is not installed"; exit 77; }
cd "$src"
files=()
while IFS= read -r -d '' f; do
	case $f in
	*.sh|*.bash) files+=("$f") ;;
	*) head -n 1 -- "$f" | grep -qE '^#! *[^ ]*/(env +)?(ba|da)?sh( |$)' &&
		files+=("$f") ;;
	esac
done < <(find . \( -name .git -o -name load-check -o -name 'obj-*' \
	-o -path ./debian/.debhelper -o -path ./debian/tmp \
	-o -path ./debian/camtools -o -path ./debian/camsim \
	-o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
	-o -type f -print0)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: found no shell file in $src"; exit 1; }
if ! out=$(shellcheck -- "${files[@]}" 2>&1); then
	echo "FAIL: shellcheck's notes on the ${#files[@]} shell files:"
	echo "$out"
	exit 1
fi
echo "passed: shellcheck $(shellcheck --version | sed -n 's/^version: //p') finds nothing in ${#files[@]} shell files"
