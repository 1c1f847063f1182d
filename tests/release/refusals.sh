#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# scripts/release.sh refuses what it must, saying why, and leaves OUT
# exactly as it was, with nothing of its own beside it: no key, a key gpg
# cannot sign with, a tree with uncommitted changes, a version not newer
# than OUT's archive holds, an OUT holding what no release made, and
# older tarballs that OUT's signed SHA256SUMS does not vouch for.  Each
# case runs in a clone of the committed HEAD, with throwaway keys in a
# GNUPGHOME of their own.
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
# another that signs (a case's setup, which refused evals, names it)
gpg --batch --quiet --passphrase '' --quick-gen-key \
	"camtools other <other@camtools.invalid>" ed25519 sign never 2>/dev/null
# shellcheck disable=SC2034
other=$(gpg --batch --with-colons --list-secret-keys other@camtools.invalid |
	awk -F: '$1 == "fpr" { print $10; exit }')
# the release's key, its public half alone
gpg --batch --export "$fpr" | GNUPGHOME=$work/public gpg --batch --quiet --import

git clone --quiet --no-hardlinks "$src" "$work/clone"
version=$(dpkg-parsechangelog -l "$work/clone/debian/changelog" -S Version)
# An OUT that a release made: its archive's Packages, a tarball, the
# sums, signed by SIGNER (the release's key unless named).
out=$work/parent/out
made() {
	rm -rf -- "$out"
	mkdir -p "$out/apt/dists/bookworm/main/binary-amd64" "$out/apt/pool"
	echo tarball >"$out/camtools-0.0.1-amd64.tar.gz"
	(cd "$out" && sha256sum camtools-0.0.1-amd64.tar.gz >SHA256SUMS &&
		gpg --batch --no-tty --local-user "${1:-$fpr}" --armor --detach-sign \
			-o SHA256SUMS.asc SHA256SUMS)
	held 0.0.1
}
held() {
	printf 'Package: camtools\nVersion: %s\nArchitecture: amd64\n\n' "$1" \
		>"$out/apt/dists/bookworm/main/binary-amd64/Packages"
}
made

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
refused "an older tarball changed since its sums were signed" \
	"camtools-0.0.1-amd64.tar.gz is not what $out/SHA256SUMS says" \
	'made; echo changed >"$out/camtools-0.0.1-amd64.tar.gz"'
refused "an older tarball its sums do not list" \
	"$out/SHA256SUMS does not list camtools-0.0.2-amd64.tar.gz" \
	'made; echo unlisted >"$out/camtools-0.0.2-amd64.tar.gz"'
refused "sums signed by another key" "$out/SHA256SUMS.asc is no good signature of SHA256SUMS" \
	'made "$other"'
refused "sums changed since they were signed" "$out/SHA256SUMS.asc is no good signature of SHA256SUMS" \
	'made; sed -i "1s/^0/1/;t;1s/^./0/" "$out/SHA256SUMS"'
refused "older tarballs with no signature of their sums" \
	"$out keeps older tarballs but no SHA256SUMS.asc" 'made; rm "$out/SHA256SUMS.asc"'
refused "an older tarball under another name than its sums give" \
	"$out/SHA256SUMS does not list camtools-0.0.1-arm64.tar.gz" \
	'made; mv "$out/camtools-0.0.1-amd64.tar.gz" "$out/camtools-0.0.1-arm64.tar.gz"'
refused "older tarballs with no sums" \
	"$out keeps older tarballs but no SHA256SUMS" 'made; rm "$out/SHA256SUMS"'
refused "an older tarball that is a link, to what its sums list" \
	"$out/camtools-0.0.1-amd64.tar.gz is not a file" \
	'made; mv "$out/camtools-0.0.1-amd64.tar.gz" "$work/elsewhere.tar.gz"
	ln -s "$work/elsewhere.tar.gz" "$out/camtools-0.0.1-amd64.tar.gz"'
finish
