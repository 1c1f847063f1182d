# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# What it sets, the scripts that source it use.
# shellcheck disable=SC2034
# Sourced by the scripts that download into the cache.  Every entry of the
# cache is a directory that is filled once, whole: under a lock of its own,
# into a private temporary directory that is renamed into place with its
# stamp, .complete, already in it.  A directory without the stamp is the
# remains of a fill that died, and counts as absent.  Runs that need the
# same entry at once wait for each other, up to CAMTOOLS_CACHE_WAIT
# seconds (900 unless set), and never delete each other's work.

CAMTOOLS_CACHE=${CAMTOOLS_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/camtools}
CAMTOOLS_CACHE_WAIT=${CAMTOOLS_CACHE_WAIT:-900}
# Entries are removed by their path: a relative one would name another
# directory in each script that changed its own.
case $CAMTOOLS_CACHE in
/?*) ;;
*)
	echo "the cache directory $CAMTOOLS_CACHE is not an absolute path: set CAMTOOLS_KERNEL_CACHE to one" >&2
	return 2 ;;
esac

# cache_lock FILE WHAT: takes an exclusive lock on FILE, saying what it
# waits for when another run holds it; sets cache_lock_fd.  Fails after
# CAMTOOLS_CACHE_WAIT seconds.
cache_lock() {
	local file=$1 what=$2
	exec {cache_lock_fd}>>"$file" || return 1
	flock -n "$cache_lock_fd" && return 0
	echo "Waiting up to ${CAMTOOLS_CACHE_WAIT} s for another run filling $what" >&2
	flock -w "$CAMTOOLS_CACHE_WAIT" "$cache_lock_fd" && return 0
	echo "gave up waiting for $what after ${CAMTOOLS_CACHE_WAIT} s; the run holding $file is still at it" >&2
	exec {cache_lock_fd}>&-
	return 1
}

# cache_complete DIR: the entry is there, whole.
cache_complete() {
	[ -e "$1/.complete" ]
}

# cache_fill DIR COMMAND [ARG...]: fills the entry DIR, unless it is
# complete, by running COMMAND ARG... TMP, which makes the entry in the
# empty directory TMP.  set -e does not reach into COMMAND here: a
# function must stop at its own failures (&&), a script does.
cache_fill() {
	local dir=$1 tmp='' status=0
	shift
	case $dir in
	"$CAMTOOLS_CACHE"/?*) ;;
	*) echo "cache_fill: $dir is no entry of the cache $CAMTOOLS_CACHE" >&2; return 1 ;;
	esac
	cache_complete "$dir" && return 0
	mkdir -p "$(dirname "$dir")"
	cache_lock "$dir.lock" "$dir" || return 1
	if ! cache_complete "$dir"; then
		# Holding the lock, nothing else is filling it: what a dead
		# fill left is ours to remove.
		rm -rf -- "$dir" "$dir".tmp.*
		if ! tmp=$(mktemp -d "$dir.tmp.XXXXXX"); then
			status=1
			echo "could not fill $dir" >&2
		elif "$@" "$tmp"; then
			: >"$tmp/.complete"
			mv -T "$tmp" "$dir" || status=$?
		else
			status=$?
			echo "could not fill $dir" >&2
		fi
		if [ -n "$tmp" ]; then rm -rf -- "$tmp"; fi
	fi
	exec {cache_lock_fd}>&-
	return "$status"
}
