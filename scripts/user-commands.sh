#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The commands that README.md and CONTRIBUTING.md give a user, in the order
# a user meets them: scripts/fresh-root.sh runs them in a new root of each
# release, and a test holds the two documents to this list.
#   user-commands.sh          runs each in turn, stopping at the first that
#                             fails, and says what each installed and took
#   user-commands.sh --list   prints them, one a line
set -euo pipefail
cd "$(dirname "$0")/.."
commands=(
	scripts/demo.sh
	scripts/test.sh
	"scripts/test.sh --sanitize"
	"scripts/test.sh --static"
	"scripts/test.sh --arm64"
	"scripts/test.sh --armhf"
	"scripts/test.sh --armel"
	"scripts/test.sh --riscv64"
	"scripts/test.sh --mipsel"
)
case "$#:${1:-}" in
1:--list) printf '%s\n' "${commands[@]}"; exit 0 ;;
0:) ;;
*) echo "usage: user-commands.sh [--list]" >&2; exit 2 ;;
esac

# installed: the installed packages, as NAME VERSION ARCH SIZE-KiB.
installed() {
	dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version} ${Architecture} ${Installed-Size}\n' |
		awk '$1 == "ii" { print $2, $3, $4, $5 }' | sort
}

# bought BEFORE AFTER: "N packages: X MB, Y MB installed" for the packages
# AFTER lists and BEFORE does not, the download counted from apt's
# archives as apt counts it, in MB of 10^6 bytes.
bought() {
	comm -13 "$1" "$2" | {
		n=0 kib=0 bytes=0
		while read -r name version arch size; do
			n=$((n + 1)) kib=$((kib + ${size:-0}))
			deb=/var/cache/apt/archives/${name}_${version//:/%3a}_$arch.deb
			[ -e "$deb" ] && bytes=$((bytes + $(stat -c %s "$deb")))
		done
		[ "$n" -eq 0 ] && { echo "nothing"; exit 0; }
		echo "$n packages: $(( (bytes + 500000) / 1000000 )) MB," \
			"$(( (kib * 1024 + 500000) / 1000000 )) MB installed"
	}
}

# removed by its path, which must not depend on the working directory
case ${TMPDIR:-/tmp} in
/*) ;;
*) echo "user-commands.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
before=$work/before after=$work/after
report=()
for cmd in "${commands[@]}"; do
	echo "# $cmd" >&2
	installed >"$before"
	start=$(date +%s)
	# Word by word, as a user types it; nothing reads this script's input.
	if ! $cmd </dev/null; then
		echo "# $cmd failed, after $(( $(date +%s) - start )) s" >&2
		exit 1
	fi
	took=$(( $(date +%s) - start ))
	installed >"$after"
	report+=("$cmd: passed in $took s; installed $(bought "$before" "$after")")
done
echo "# every command passed:" >&2
printf '#   %s\n' "${report[@]}" >&2
