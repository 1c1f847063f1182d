# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# Sourced by the packaging tier's scripts: their results as TAP lines.
# result NAME OK [DETAILS] counts one, "ok" when OK is yes, else "not ok"
# with DETAILS after it as comments; finish prints the plan and fails
# when any failed.
n=0 failed=0
result() {
	n=$((n + 1))
	if [ "$2" = yes ]; then
		echo "ok $n - $1"
	else
		failed=$((failed + 1))
		echo "not ok $n - $1"
		[ -z "${3:-}" ] || printf '%s\n' "$3" | sed 's/^/# /'
	fi
}
finish() {
	echo "1..$n"
	[ "$failed" -eq 0 ]
}
