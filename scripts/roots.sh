# SPDX-License-Identifier: ISC
# shellcheck shell=bash
# What it sets, the scripts that source it use.
# shellcheck disable=SC2034
# Sourced by scripts/fresh-root.sh and scripts/package-root.sh: the trees
# their runs work in, and the clearing of those that an interrupted run
# left.  A run's tree is
# BASE/camtools-fresh-CODENAME-XXXXXX, made by mktemp as root (mode 0700,
# so nobody else can add to it, and in a sticky /tmp nobody else can
# rename it), holding lock, which the run keeps locked (flock) for as long
# as it lives, and root/, the minimal root.  What the run starts in the
# root lives in a PID namespace that dies with the run (tied), so a killed
# run leaves its tree and nothing that works in it.

# tree_new BASE CODENAME: makes a run's tree, its lock taken; sets
# fresh_tree.  The lock is made under another name and renamed into place
# once taken, so a clearing run never finds it unlocked while its run
# lives.
tree_new() {
	local fd
	fresh_tree=$(mktemp -d "$1/camtools-fresh-$2-XXXXXX") || return 1
	exec {fd}>"$fresh_tree/lock.new" || return 1
	flock -n "$fd" || return 1
	mv -T "$fresh_tree/lock.new" "$fresh_tree/lock"
}

# root_new CODENAME NAME: clears what interrupted runs left, then makes
# this run's tree, named NAME, and its root/, empty; sets root, fresh_tree,
# debs (the cache of CODENAME's packages) and sources (CODENAME's apt
# sources).  When the script exits, the tree goes: nothing is mounted in
# it outside the namespaces of tied, so nothing of the machine's lies
# under it here, and --one-file-system holds to that all the same.
# Stopped by a signal while a namespace works (SIGTERM, say), the script
# kills it first: its kernel then ends all that runs there.
root_new() {
	clear_stale_trees /tmp
	mapfile -t sources < <(debian_sources "$1")
	debs="$CAMTOOLS_CACHE/root-debs-$1"
	mkdir -p "$debs"
	tree_new /tmp "$2"
	root=$fresh_tree/root
	mkdir "$root"
	trap 'pkill -KILL -P $$ 2>/dev/null || :; rm -rf --one-file-system "$fresh_tree"' EXIT
}

# hook_word PATH: PATH as one word of a special hook of mmdebstrap's
# (sync-in, sync-out), which mmdebstrap splits into words as Perl's
# Text::ParseWords does: in double quotes, with \ and " escaped.
# (${PATH@Q} is not that: a tab or a newline makes it $'...', which
# Text::ParseWords does not read so, and a path ending in \ leaves its
# quote open.)
hook_word() {
	local s=${1//\\/\\\\}
	s=${s//\"/\\\"}
	printf '"%s"' "$s"
}

# tied COMMAND...: runs COMMAND in PID and mount namespaces of its own,
# with a /proc of its own, that die with this shell, even by SIGKILL:
# unshare gets SIGKILL when this shell dies, its child (the namespace's
# first process) when unshare dies, and with that child the kernel kills
# every process of the namespace.  Run it in the foreground: a background
# command of a script starts with SIGINT ignored, and so would the suite.
tied() {
	setpriv --pdeathsig KILL -- unshare --pid --kill-child --mount-proc \
		--propagation private -- "$@"
}

# tree_users TREE: the processes whose root or working directory lies in
# TREE, one "PID COMMAND" a line.  The kernel names a directory of another
# mount namespace from that namespace's root, which lies above this
# shell's where this shell is in a chroot: a name ending in TREE's counts.
# One find reads every process's two links, so that a look costs little
# however many processes the machine runs; only a match reads a command
# line.
tree_users() {
	local rec pid seen=
	while IFS= read -r -d '' rec; do
		pid=${rec%% *} pid=${pid#/proc/}
		case ${rec#* } in
		"$1"|"$1"/*|*"$1"|*"$1"/*) ;;
		*) continue ;;
		esac
		case " $seen " in *" $pid "*) continue ;; esac
		seen+=" $pid"
		echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
	done < <(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/*' \
		\( -name root -o -name cwd \) -printf '%h %l\0' 2>/dev/null)
}

# tree_mounts TREE: this namespace's mount points in TREE or on it, one a
# line, as /proc/self/mountinfo writes them (octal escapes kept).
tree_mounts() {
	local escaped
	escaped=$(printf '%s' "$1" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g')
	awk -v t="$escaped" '$5 == t || index($5, t "/") == 1 { print $5 }' \
		/proc/self/mountinfo
}

# clear_stale_trees BASE: removes the trees in BASE of runs that are gone,
# saying so, and leaves alone, saying why, any whose run may still be
# going: its lock held, a process at work in it, or a mount in it.  A tree
# that is not root's directory is no run's of ours, and is not touched.
clear_stale_trees() {
	local tree fd users mounts
	for tree in "$1"/camtools-fresh-*-??????; do
		if [ ! -d "$tree" ] || [ -L "$tree" ]; then continue; fi
		[ "$(stat -c %u "$tree")" = 0 ] || continue
		if [ ! -f "$tree/lock" ] || [ -L "$tree/lock" ]; then
			echo "fresh-root.sh: leaving $tree: it holds no lock, so whose it is cannot be told" >&2
			continue
		fi
		exec {fd}<"$tree/lock" || continue
		if ! flock -n "$fd"; then
			echo "fresh-root.sh: leaving $tree: its run is still going" >&2
		elif users=$(tree_users "$tree") && [ -n "$users" ]; then
			echo "fresh-root.sh: leaving $tree: processes work in it:" >&2
			printf '  %s\n' "$users" >&2
		elif mounts=$(tree_mounts "$tree") && [ -n "$mounts" ]; then
			echo "fresh-root.sh: leaving $tree: mounts lie in it:" >&2
			printf '  %s\n' "$mounts" >&2
		else
			# The lock held, nothing can start on the tree meanwhile.
			rm -rf --one-file-system -- "$tree" &&
				echo "fresh-root.sh: removed $tree, left by a run that is gone" >&2
		fi
		exec {fd}<&-
	done
}
