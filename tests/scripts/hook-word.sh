#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# That a path handed to mmdebstrap in a special hook (sync-in, sync-out)
# stays one word, whatever it holds: each path of a table, made a word by
# hook_word, is split as mmdebstrap splits a special hook, by Perl's
# Text::ParseWords (in perl-base), and must come back whole.
#   hook-word.sh SOURCE_DIR
set -euo pipefail
. "$1/scripts/roots.sh"
paths=(
	"/srv/ci cache/root-debs-bookworm"
	"/tmp/  two  spaces  "
	"/tmp/it's"
	'/tmp/a "quoted" name'
	'/tmp/$HOME and `id`'
	"/tmp/ends in a backslash\\"
	'/tmp/back\\slashes\n'
	$'/tmp/a\ttab'
	$'/tmp/a\nnewline'
	'/tmp/*?[glob]'
)
failed=0
for path in "${paths[@]}"; do
	hook="sync-out /var/cache/apt/archives $(hook_word "$path")"
	if ! split=$(HOOK=$hook WANT=$path perl -MText::ParseWords -e '
		my @w = shellwords($ENV{HOOK});
		print join(" | ", map { "<$_>" } @w);
		exit(@w == 3 && $w[2] eq $ENV{WANT} ? 0 : 1)'); then
		printf 'FAIL: %s\n  hook:  %s\n  split: %s\n' "${path@Q}" "$hook" "$split" >&2
		failed=1
	fi
done
[ "$failed" -eq 0 ] || exit 1
echo "passed: ${#paths[@]} paths, each one word of a hook"
