#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# clang-tidy, with .clang-tidy's checks, on every C and C++ file of
# tools/, common/, sim/ and tests/lib/, headers included, compiled as the
# build in BUILD_DIR compiles them (its compile_commands.json), one file a
# process on every core.  Any warning fails.
#   run-clang-tidy.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
command -v clang-tidy >/dev/null ||
	{ echo "skipped: clang-tidy is not installed"; exit 77; }
[ -f "$build/compile_commands.json" ] ||
	{ echo "FAIL: $build has no compile_commands.json"; exit 1; }
cd "$src"
src=$(pwd -P)
mapfile -d '' files < <(find tools common sim tests/lib -type f \
	\( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) -print0 | sort -z)
# The sources the build compiles, as its compile commands name them.
mapfile -t compiled < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' \
	"$build/compile_commands.json" | sort -u)
[ ${#compiled[@]} -gt 0 ] ||
	{ echo "FAIL: no source file named in $build/compile_commands.json"; exit 1; }
# A header is no file of the build: it is read where a source of the build
# includes it, with that source's command (its include paths, definitions
# and language).  includer HEADER [SOURCE...]: the first SOURCE that
# includes HEADER, one of the header's own directory first.
includer() {
	local name=${1##*/} dir=${1%/*} f found=
	shift
	for f in "$@"; do
		grep -qE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*/)?$name\"" \
			"$f" 2>/dev/null || continue
		[ "${f%/*}" != "$src/$dir" ] || { echo "$f"; return; }
		found=${found:-$f}
	done
	echo "$found"
}
# Each job a pair: the file clang-tidy compiles, and the header whose
# findings alone it keeps (empty for a source's own).  A source's run
# reports what it finds in the headers here too (--header-filter, which
# names each of them exactly, wherever the tree lies): a header that one
# of these sources includes is read there.  One that only the tests
# include is read in a test's run, keeping its own findings alone; those
# runs come first, the longest (GoogleTest's headers), so that no long
# one is left to run alone at the end.
sources=() headers=() filter=
for f in "${files[@]}"; do
	case $f in
	*.h) headers+=("$f")
		filter+="${filter:+|}$(printf %s "$f" | sed 's/[][\.*^$+?(){}|]/\\&/g')" ;;
	*) sources+=("$f") ;;
	esac
done
# the sources here that have runs of their own, as the build names them
listed=()
for f in "${sources[@]}"; do
	for c in "${compiled[@]}"; do
		[ "$c" != "$src/$f" ] || { listed+=("$c"); break; }
	done
done
jobs=()
for f in "${headers[@]}"; do
	[ -z "$(includer "$f" "${listed[@]}")" ] || continue
	from=$(includer "$f" "${compiled[@]}")
	[ -n "$from" ] || {
		echo "FAIL: no source that $build compiles includes $f"
		exit 1
	}
	jobs+=("$from" "$f")
done
for f in "${sources[@]}"; do jobs+=("$f" ""); done
# Each file's findings in a file of their own, so that the processes'
# lines never interleave.
case ${TMPDIR:-/tmp} in
/*) ;;
*) echo "run-clang-tidy.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
out=$(mktemp -d)
trap 'rm -rf -- "$out"' EXIT
tidy() {
	local args=(-p "$build" --quiet)
	if [ -n "$2" ]; then
		args+=("--line-filter=[{\"name\":\"/$2\"}]")
	else
		args+=("--header-filter=(^|/)($filter)\$")
	fi
	clang-tidy "${args[@]}" "$1" >"$out/$(printf %s "${2:-$1}" | tr / _)" 2>&1
}
export -f tidy
export build out filter
status=0
printf '%s\0' "${jobs[@]}" | xargs -0 -n 2 -P "$(nproc)" bash -c 'tidy "$1" "$2"' - ||
	status=$?
# The count of warnings clang-tidy left out (the system headers', and in
# a header's run those of the source that includes it) is no finding.
findings=$(cat "$out"/* | grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || :)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
	echo "FAIL: clang-tidy's findings in the ${#files[@]} files (status $status):"
	echo "$findings"
	exit 1
fi
echo "passed: $(clang-tidy --version | sed -n 's/.*LLVM version /clang-tidy /p') finds nothing in ${#files[@]} files"
