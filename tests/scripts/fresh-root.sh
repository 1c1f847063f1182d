#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# What scripts/fresh-root.sh clears of the trees that interrupted runs
# left, and what it leaves; and that a killed run leaves nothing running.
#   fresh-root.sh SOURCE_DIR CASE
# Each case works in a directory of its own, never in /tmp itself, and
# needs root (the trees are root's; namespaces and mounts); 77 skips.
set -euo pipefail
src=$1 case=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root" >&2; exit 77; }
. "$src/scripts/roots.sh"
base=$(mktemp -d /tmp/camtools-roots-test-XXXXXX)
pids=()
cleanup() {
	local p
	for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
	for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
	# And whatever a failed case left at work in its trees.
	tree_users "$base" | while read -r p _; do kill -KILL "$p" 2>/dev/null || true; done
	{ grep -o " $base/[^ ]*" /proc/self/mountinfo || true; } | sort -r |
		while read -r m; do umount -l "$m"; done
	rm -rf --one-file-system "$base"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# until_true COMMAND...: waits, polling, for COMMAND to succeed; fails
# after two minutes, a bound that only guards against a hang.
until_true() {
	local end=$((SECONDS + 120))
	until "$@"; do
		[ "$SECONDS" -lt "$end" ] || return 1
		sleep 0.05
	done
}

# tree NAME: a tree as a run leaves it: its lock, and a root with files.
tree() {
	local t=$base/camtools-fresh-$1
	mkdir -m 0700 "$t" && : >"$t/lock"
	mkdir -p "$t/root/usr/bin" && : >"$t/root/usr/bin/tool"
	echo "$t"
}

ClearsTheTreesOfRunsThatAreGoneAndNothingElse() {
	local gone live busy mounted others nolock aside out
	gone=$(tree bookworm-aaaaaa)
	live=$(tree bookworm-bbbbbb)
	# The run's last process holds the lock.
	(exec {fd}<"$live/lock" && flock "$fd" && exec sleep 600) & pids+=($!)
	until_true bash -c '! flock -n "$1" true' - "$live/lock" ||
		fail "the live run's lock was never taken"
	busy=$(tree trixie-cccccc)
	(cd "$busy/root" && exec sleep 600) & pids+=($!)
	until_true bash -c '[ "$(readlink /proc/$1/cwd)" = "$2" ]' - "$!" "$busy/root" ||
		fail "the busy tree's process never started in it"
	mounted=$(tree trixie-dddddd)
	mkdir "$mounted/root/proc"
	mount -t tmpfs camtools-test "$mounted/root/proc"
	others=$(tree bookworm-eeeeee)
	chown -R nobody "$others"
	nolock=$(tree trixie-ffffff)
	rm "$nolock/lock"
	# A link by a tree's name to a tree elsewhere is not followed.
	aside=$(mktemp -d "$base/aside-XXXXXX")
	mkdir -m 0700 "$aside/camtools-fresh-x" && : >"$aside/camtools-fresh-x/lock"
	ln -s "$aside/camtools-fresh-x" "$base/camtools-fresh-trixie-gggggg"

	out=$(clear_stale_trees "$base" 2>&1)
	printf '%s\n' "$out"
	[ ! -e "$gone" ] || fail "the tree of a run that is gone was left"
	grep -qxF "fresh-root.sh: removed $gone, left by a run that is gone" <<<"$out" ||
		fail "its removal was not said"
	[ -e "$live/root/usr/bin/tool" ] || fail "a live run's tree was removed"
	grep -qF "leaving $live: its run is still going" <<<"$out" || fail "the live tree's reason"
	[ -e "$busy/root/usr/bin/tool" ] || fail "a tree a process works in was removed"
	grep -qF "leaving $busy: processes work in it:" <<<"$out" || fail "the busy tree's reason"
	[ -e "$mounted/root/usr/bin/tool" ] || fail "a tree with a mount in it was removed"
	grep -qF "leaving $mounted: mounts lie in it:" <<<"$out" || fail "the mounted tree's reason"
	grep -qxF "  $mounted/root/proc" <<<"$out" || fail "the mount was not named"
	[ -e "$others/root/usr/bin/tool" ] || fail "another user's tree was removed"
	! grep -qF "$others" <<<"$out" || fail "another user's tree was spoken of"
	[ -e "$nolock/root/usr/bin/tool" ] || fail "a tree without a lock was removed"
	grep -qF "leaving $nolock: it holds no lock" <<<"$out" || fail "the lockless tree's reason"
	[ -e "$aside/camtools-fresh-x/lock" ] || fail "a link by a tree's name was followed"
	[ -L "$base/camtools-fresh-trixie-gggggg" ] || fail "a link by a tree's name was removed"
	# Once the live run ends, its tree goes too.
	kill -KILL "${pids[0]}"
	wait "${pids[0]}" 2>/dev/null || true
	out=$(clear_stale_trees "$base" 2>&1)
	[ ! -e "$live" ] || fail "the tree of a run that ended was left: $out"
}

AKilledRunLeavesNothingRunning() {
	local work=$base/work alive
	mkdir "$work"
	mkfifo "$base/alive"
	# A run: a suite of two processes, tied to the script that started it.
	# All of them hold the fifo open for writing: it reads end of file
	# once the last is gone.
	bash -c '. "$1/scripts/roots.sh"; cd "$2"; tied bash -c "sleep 600 & sleep 600"' \
		- "$src" "$work" >"$base/alive" & pids+=($!)
	exec {alive}<"$base/alive"
	until_true bash -c '. "$1/scripts/roots.sh"; [ "$(tree_users "$2" | grep -c "^[0-9]* sleep 600 $")" -eq 2 ]' \
		- "$src" "$work" || fail "the run's suite never started: $(tree_users "$work")"
	kill -KILL "${pids[0]}"
	timeout 120 cat <&"$alive" >/dev/null ||
		fail "the killed run's suite still runs: $(tree_users "$work")"
	exec {alive}<&-
	# A process closes its files just before it leaves its directory.
	until_true bash -c '. "$1/scripts/roots.sh"; [ -z "$(tree_users "$2")" ]' - "$src" "$work" ||
		fail "the killed run's suite still runs: $(tree_users "$work")"
}

"$case"
echo "passed: $case"
