#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# scripts/release.sh refuses what it must, saying why, and leaves OUT
# exactly as it was, with nothing of its own beside it: no key, a key gpg
# cannot sign with, a tree with uncommitted changes, a version not newer
# than OUT's archive holds, and an OUT holding what no release made.  Each case runs in a clone of the
# committed HEAD, with a throwaway key in a GNUPGHOME of its own.
#   refusals.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$src/tests/packaging/tap.sh"
[ "$(id -u)" -eq 0 ] || { echo "release.sh runs as root: skipped"; exit 77; }
. "$src/scripts/deps.sh"
need_packages gnupg git dpkg-dev

work=$(mktemp -d /tmp/camtools-refusals-XXXXXX)
case $work in /?*) ;; *) echo "no absolute work directory" >&2; exit 1 ;; esac
cleanup() {
	gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || :
	gpgconf --homedir "$work/public" --kill all 2>/dev/null || :
	rm -rf --one-file-system -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 0700 "$work/gnupg" "$work/public"
export GNUPGHOME=$work/gnupg
gpg --batch --quiet --passphrase '' --quick-gen-key \
	"camtools refusals test <refusals@camtools.invalid>" ed25519 sign never 2>/dev/null
fpr=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
# a key that certifies alone, and cannot sign
gpg --batch --quiet --passphrase '' --quick-gen-key \
	"camtools certifier <certifier@camtools.invalid>" ed25519 cert never 2>/dev/null
certifier=$(gpg --batch --with-colons --list-secret-keys certifier@camtools.invalid |
	awk -F: '$1 == "fpr" { print $10; exit }')
# the same key, its public half alone
gpg --batch --export "$fpr" | GNUPGHOME=$work/public gpg --batch --quiet --import

git clone --quiet --no-hardlinks "$src" "$work/clone"
version=$(dpkg-parsechangelog -l "$work/clone/debian/changelog" -S Version)
# An OUT that a release made: its archive's Packages, a tarball, the sums.
out=$work/parent/out
mkdir -p "$out/apt/dists/bookworm/main/binary-amd64" "$out/apt/pool"
held() {
	printf 'Package: camtools\nVersion: %s\nArchitecture: amd64\n\n' "$1" \
		>"$out/apt/dists/bookworm/main/binary-amd64/Packages"
}
echo tarball >"$out/camtools-0.0.1-amd64.tar.gz"
(cd "$out" && sha256sum camtools-0.0.1-amd64.tar.gz >SHA256SUMS)

# state: OUT's every name, type, mode, size, time and content, and what
# lies beside it.
state() {
	(cd "$work/parent" && find . -printf '%p %y %m %s %T@ %l\n' | LC_ALL=C sort &&
		find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# case NAME MESSAGE SETUP [ENV...]: release.sh, after SETUP, must fail
# saying MESSAGE and leave OUT as it was.
refused() {
	local name=$1 message=$2 setup=$3 before after status=0 said
	shift 3
	eval "$setup"
	before=$(state)
	said=$(cd "$work/clone" && env "$@" bash scripts/release.sh --key "${key-$fpr}" "$out" 2>&1) ||
		status=$?
	after=$(state)
	[ "$status" -ne 0 ] && grep -qF -- "$message" <<<"$said" && ok=yes || ok=no
	result "$name: refused (status $status), saying \"$message\"" "$ok" "$said"
	[ "$before" = "$after" ] && ok=yes || ok=no
	result "$name: OUT and what lies beside it as they were" "$ok" \
		"$(diff <(echo "$before") <(echo "$after") || :)"
	(cd "$work/clone" && git checkout --quiet -- . && git clean --quiet -fdx)
	unset key
}

held 0.0.1
refused "no key" "no key given" "key=''"
refused "a key gpg does not know" "gpg has no secret key" \
	"key=0123456789ABCDEF0123456789ABCDEF01234567"
refused "a key whose secret half gpg lacks" "gpg has no secret key" : \
	GNUPGHOME="$work/public"
refused "a key that cannot sign" "gpg cannot sign with" "key=$certifier"
refused "a changed tracked file" "the tree has uncommitted changes" \
	'echo changed >>"$work/clone/README.md"'
refused "a new file" "the tree has uncommitted changes" \
	'echo new >"$work/clone/new-file"'
refused "the same version as OUT's archive" "is not newer than $version" \
	"held $version"
refused "an older version than OUT's archive" "is not newer than 99.0.0" \
	"held 99.0.0"
refused "an OUT holding what no release made" "holds what no release made: index.html" \
	'held 0.0.1; echo page >"$out/index.html"'
finish
