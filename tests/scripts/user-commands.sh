#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The fresh roots run scripts/user-commands.sh's list: every command that a
# shell block of README.md or CONTRIBUTING.md gives a user, and every
# option of scripts/test.sh, must be in it, and it must hold nothing else.
#   user-commands.sh SOURCE_DIR
set -euo pipefail
src=$1

# given DOC: the commands of scripts/ on the lines of DOC's fenced blocks,
# without their comments or the blanks that align them.  A block inside a
# list item is indented, its fences and lines alike; a console block's
# command follows its prompt.
given() {
	awk '/^[ \t]*(```|~~~)/ { inside = !inside; next }
		inside { sub(/^[ \t]+/, ""); sub(/^\$[ \t]+/, "") }
		inside && /^scripts\// {
			sub(/[ \t]*#.*/, ""); sub(/[ \t]+$/, ""); gsub(/[ \t]+/, " ")
			print
		}' "$1"
}

# test.sh's options, from its usage line: "[--a | --b]".
options() {
	grep -o 'usage: test.sh \[[^]]*\]' "$src/scripts/test.sh" |
		grep -o -- '--[a-z0-9-]*' | sed 's|^|scripts/test.sh |'
}

case ${TMPDIR:-/tmp} in
/*) ;;
*) echo "user-commands.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
list=$work/list docs=$work/docs
bash "$src/scripts/user-commands.sh" --list | sort -u >"$list"
{ given "$src/README.md"; given "$src/CONTRIBUTING.md"; options; } | sort -u >"$docs"
[ -s "$docs" ] || { echo "found no command in README.md or CONTRIBUTING.md" >&2; exit 1; }
status=0
while read -r cmd; do
	echo "given a user but not run in the fresh roots: $cmd (add it to scripts/user-commands.sh)" >&2
	status=1
done < <(comm -23 "$docs" "$list")
while read -r cmd; do
	echo "run in the fresh roots but given no user: $cmd (give it in README.md or CONTRIBUTING.md)" >&2
	status=1
done < <(comm -13 "$docs" "$list")
[ "$status" -ne 0 ] || echo "the fresh roots run every command given a user: $(wc -l <"$list")"
exit "$status"
