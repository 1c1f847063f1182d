#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# One version: the changelog's first entry gives it and the build reads it there;
# the package names the documents give must carry that one.
#   version.sh SOURCE_DIR
set -euo pipefail
src=$1
version=$(sed -n '1s/^camtools (\([0-9]*\.[0-9]*\.[0-9]*\)) .*/\1/p' "$src/debian/changelog")
[ -n "$version" ] || { echo "FAIL: debian/changelog does not begin with \"camtools (X.Y.Z) ...\"" >&2; exit 1; }
status=0
if grep -nE '^project\(camtools VERSION [0-9]' "$src/CMakeLists.txt" >&2; then
	echo "FAIL: CMakeLists.txt writes a version of its own, not the changelog's $version" >&2
	status=1
fi
while IFS=: read -r file line name; do
	echo "FAIL: $file:$line names $name, not version $version (debian/changelog)" >&2
	status=1
done < <(cd "$src" && grep -noE '(camtools|camsim)_[0-9]+\.[0-9]+\.[0-9]+_' README.md CONTRIBUTING.md |
	grep -vF "_${version}_")
[ "$status" -ne 0 ] || echo "one version, $version, in the changelog, the build and the documents"
exit "$status"
