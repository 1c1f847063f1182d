#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# cpack's packages and dpkg-buildpackage's are the same two packages: the
# same paths, modes and owners, and the same fields (Installed-Size
# aside, which each counts its own way, and Source, which cpack has none
# of), dependencies in any order.
#   same-packages.sh CPACK_DIR DPKG_DIR VERSION ARCH
set -euo pipefail
cpack_dir=$1 dpkg_dir=$2 version=$3 arch=$4
# contents and fields are called by name, as $what below.
# shellcheck disable=SC2317
contents() {
	dpkg-deb -c "$1" | awk '$6 != "./" { $3 = $4 = $5 = ""; print }'
}
# shellcheck disable=SC2317
fields() {
	dpkg-deb -f "$1" | awk '
		NF == 0 { next }
		/^ / { printf "%s+%03d%s\n", field, ++line, $0; next }
		{ field = $1; line = 0 }
		field == "Installed-Size:" || field == "Source:" { next }
		field == "Depends:" {
			sub(/^Depends: /, "")
			n = split($0, deps, /, */)
			for (i = 1; i <= n; i++) print "Depends: " deps[i]
			next
		}
		{ print }' | sort
}
status=0
for package in camtools camsim; do
	deb=${package}_${version}_${arch}.deb
	for d in "$cpack_dir" "$dpkg_dir"; do
		[ -f "$d/$deb" ] || { echo "FAIL: no $d/$deb"; exit 1; }
	done
	for what in contents fields; do
		if ! out=$(diff <($what "$cpack_dir/$deb") <($what "$dpkg_dir/$deb")); then
			echo "FAIL: $deb: the $what differ (< cpack, > dpkg-buildpackage):"
			echo "$out"
			status=1
		fi
	done
done
[ $status -ne 0 ] || echo "passed: cpack and dpkg-buildpackage make the same camtools and camsim"
exit $status
