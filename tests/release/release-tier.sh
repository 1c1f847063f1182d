#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The Release tier: releases made by scripts/release.sh with a throwaway
# key, from a clone of the committed HEAD, and what a user gets of them.
# - Two releases of the commit, into different OUTs at different times:
#   the same files but for the signatures and the Release files.
# - A later release (the clone's changelog one version on, committed),
#   into a copy of the first's OUT: the older tarballs kept beside the new.
# - Its tarballs: SHA256SUMS and its signature hold, and fail on a byte
#   changed; each tarball's tools are static and of their machine.  Its
#   keyring holds the public key alone; each suite's Release.gpg holds,
#   and fails on Release changed; InRelease is Release, signed.
# - In fresh roots of Debian 12 and 13, at once, in-root.sh: install,
#   every architecture, tampering, upgrade.
#   release-tier.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
. "$src/tests/packaging/tap.sh"
[ "$(id -u)" -eq 0 ] || { echo "release.sh builds in clean roots as root: skipped"; exit 77; }
. "$src/scripts/deps.sh"
need_packages gnupg git dpkg-dev binutils python3 qemu-user mmdebstrap util-linux xz-utils

work=$(mktemp -d /tmp/camtools-release-tier-XXXXXX)
case $work in /?*) ;; *) echo "no absolute work directory" >&2; exit 1 ;; esac
children=()
cleanup() {
	local pid
	for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || :; done
	for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || :; done
	gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || :
	gpgconf --homedir "$work/other" --kill all 2>/dev/null || :
	rm -rf --one-file-system -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# background NAME COMMAND...: COMMAND as a child the traps end and wait
# for, its output in $work/NAME.log.
background() {
	local name=$1
	shift
	"$@" >"$work/$name.log" 2>&1 &
	children+=($!)
}

# The throwaway keys: the release's, and another that signs what apt
# must refuse.
mkdir -m 0700 "$work/gnupg" "$work/other"
for home in gnupg other; do
	GNUPGHOME=$work/$home gpg --batch --quiet --passphrase '' --quick-gen-key \
		"camtools $home test key <$home@camtools.invalid>" ed25519 sign never 2>/dev/null
done
export GNUPGHOME=$work/gnupg
fpr=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')

git clone --quiet --no-hardlinks "$src" "$work/clone"
release() {
	local status=0
	(cd "$work/clone" && scripts/release.sh --key "$fpr" "$1") >"$work/release.log" 2>&1 ||
		status=$?
	[ "$status" -eq 0 ] && ok=yes || ok=no
	result "release.sh into $1" "$ok" "$(tail -n 40 "$work/release.log")"
	[ "$ok" = yes ] || { finish; exit 1; }
}
mkdir "$work/a" "$work/b"
start=$(date +%s)
release "$work/a/out"
echo "# a release took $(( $(date +%s) - start )) s" >&2
release "$work/b/out"

# Reproducible: every file the same but the signatures and the Release
# files, whose dates differ.
(cd "$work/a/out" && find . -type f | LC_ALL=C sort) >"$work/a.files"
(cd "$work/b/out" && find . -type f | LC_ALL=C sort) >"$work/b.files"
cmp -s "$work/a.files" "$work/b.files" && ok=yes || ok=no
result "two releases of one commit hold the same files" "$ok" \
	"$(diff "$work/a.files" "$work/b.files" || :)"
differ=
while read -r f; do
	case $f in */Release|*/InRelease|*/Release.gpg|./SHA256SUMS.asc) continue ;; esac
	cmp -s "$work/a/out/$f" "$work/b/out/$f" || differ+="$f "
done <"$work/a.files"
[ -z "$differ" ] && ok=yes || ok=no
result "two releases of one commit: packages, tarballs, Packages indexes and sums byte for byte the same" "$ok" "$differ"
for kind in 'pool/.*\.deb' 'dists/.*/binary-[^/]*/Packages' '[^/]*\.tar\.gz'; do
	count=$(grep -c "^\./\(apt/\)\?$kind\$" "$work/a.files" || :)
	[ "$count" -gt 0 ] && ok=yes || ok=no
	result "compared: $count files matching $kind" "$ok"
done

# The later release: the changelog one version on, committed.
v1=$(dpkg-parsechangelog -l "$work/clone/debian/changelog" -S Version)
v2=${v1%.*}.$(( ${v1##*.} + 1 ))
(
	cd "$work/clone"
	by=$(dpkg-parsechangelog -S Maintainer)
	when=$(dpkg-parsechangelog -S Timestamp)
	{
		echo "camtools ($v2) unstable; urgency=medium"
		echo
		echo "  * A later release, for the release tier."
		echo
		echo " -- $by  $(LC_ALL=C date -u -R -d "@$((when + 86400))")"
		echo
		cat debian/changelog
	} >debian/changelog.new
	mv debian/changelog.new debian/changelog
	git -c user.name=tier -c user.email=tier@camtools.invalid commit --quiet -am "$v2"
)
cp -a "$work/a/out" "$work/later"
release "$work/later"
later=$work/later

# The tarballs of both versions, and the sums of all.
arches="amd64 arm64 armhf armel riscv64 mipsel"
absent=
for v in "$v1" "$v2"; do
	for arch in $arches; do
		[ -f "$later/camtools-$v-$arch.tar.gz" ] || absent+="camtools-$v-$arch.tar.gz "
	done
done
[ -z "$absent" ] && ok=yes || ok=no
result "the later release keeps the earlier tarballs beside its own" "$ok" "$absent: $(ls "$later")"
listed=$(awk '{ print $2 }' "$later/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
want=$(cd "$later" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%P\n' |
	LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$want" ] && ok=yes || ok=no
result "SHA256SUMS lists every other file outside apt/" "$ok" "listed: $listed; files: $want"
(cd "$later" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 && ok=yes || ok=no
result "sha256sum -c SHA256SUMS" "$ok"
(cd "$later" && gpgv --keyring ./camtools-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS) \
	>"$work/gpgv.log" 2>&1 && ok=yes || ok=no
result "gpgv --keyring camtools-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS" "$ok" "$(cat "$work/gpgv.log")"
# one byte changed
cp -a "$later" "$work/changed"
tarball=$work/changed/camtools-$v2-armhf.tar.gz
printf '\xff' | dd of="$tarball" bs=1 seek=100 conv=notrunc status=none
cmp -s "$tarball" "$later/camtools-$v2-armhf.tar.gz" && changed=no || changed=yes
(cd "$work/changed" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 && ok=no || ok=yes
[ "$changed" = yes ] || ok=no
result "sha256sum -c fails with a byte of a tarball changed" "$ok"
sed -i '1s/^0/1/;t;1s/^./0/' "$work/changed/SHA256SUMS"
cmp -s "$work/changed/SHA256SUMS" "$later/SHA256SUMS" && changed=no || changed=yes
(cd "$work/changed" && gpgv --keyring ./camtools-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS) \
	>/dev/null 2>&1 && ok=no || ok=yes
[ "$changed" = yes ] || ok=no
result "gpgv fails with a byte of SHA256SUMS changed" "$ok"
# The keyring: the release's public key alone, no secret part.
# (what cannot be read fails the check, not the tier)
packets=$(gpg --batch --list-packets <"$later/camtools-archive-keyring.gpg" 2>&1 |
	grep -o '^:[a-zA-Z ]* packet:' | sort | uniq -c | tr -s ' \n' ' ' || :)
keys=$(gpg --batch --with-colons --show-keys "$later/camtools-archive-keyring.gpg" 2>/dev/null |
	awk -F: '$1 == "pub" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }' |
	tr '\n' ' ' || :)
[ "$keys" = "$fpr " ] && ! grep -q secret <<<"$packets" && ok=yes || ok=no
result "camtools-archive-keyring.gpg: the release's public key alone" "$ok" "keys: $keys; packets: $packets"
# Each suite's Release.gpg, for the clients that read it rather than
# InRelease, and InRelease's text: Release's, each by the key.
for codename in bookworm trixie; do
	dists=$later/apt/dists/$codename
	gpgv --keyring "$later/camtools-archive-keyring.gpg" "$dists/Release.gpg" "$dists/Release" \
		>"$work/gpgv.log" 2>&1 && ok=yes || ok=no
	result "$codename: gpgv Release.gpg Release" "$ok" "$(cat "$work/gpgv.log")"
	sed 's/^Suite: .*/Suite: changed/' "$dists/Release" >"$work/Release.changed"
	cmp -s "$work/Release.changed" "$dists/Release" && changed=no || changed=yes
	gpgv --keyring "$later/camtools-archive-keyring.gpg" "$dists/Release.gpg" "$work/Release.changed" \
		>/dev/null 2>&1 && ok=no || ok=yes
	[ "$changed" = yes ] || ok=no
	result "$codename: gpgv fails on Release.gpg with Release changed" "$ok"
	gpgv --keyring "$later/camtools-archive-keyring.gpg" --output "$work/InRelease.text" \
		"$dists/InRelease" >"$work/gpgv.log" 2>&1 && cmp -s "$work/InRelease.text" "$dists/Release" &&
		ok=yes || ok=no
	result "$codename: InRelease is Release, signed by the key" "$ok" "$(cat "$work/gpgv.log")"
done
# unpacked, each tarball's tools are static and of their machine
mkdir "$work/unpacked"
for arch in $arches; do
	name=camtools-$v2-$arch
	tar -xzf "$later/$name.tar.gz" -C "$work/unpacked"
	top=$(tar -tzf "$later/$name.tar.gz" | cut -d/ -f1 | sort -u | tr '\n' ' ')
	[ "$top" = "$name " ] && ok=yes || ok=no
	result "$name.tar.gz: one top directory, $name/" "$ok" "$top"
	held=$(find "$work/unpacked/$name" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
	[ "$held" = "LICENSE README.md camconfig camconfig.1 camsize camsize.1 camwindow camwindow.1 " ] &&
		ok=yes || ok=no
	result "$name: the tools, their pages, LICENSE and README.md" "$ok" "$held"
	case $arch in
	amd64) machine="Advanced Micro Devices X86-64" ;;
	arm64) machine=AArch64 ;;
	armhf|armel) machine=ARM ;;
	riscv64) machine=RISC-V ;;
	mipsel) machine="MIPS R3000" ;;
	esac
	for tool in camsize camwindow camconfig; do
		header=$(readelf -hlW "$work/unpacked/$name/$tool")
		grep -q "Machine: *$machine\$" <<<"$header" && ! grep -qE 'interpreter|DYNAMIC' <<<"$header" &&
			ok=yes || ok=no
		result "$name/$tool: a static $machine program" "$ok" "$(grep -E 'Machine|INTERP|DYNAMIC' <<<"$header")"
	done
done

# Both releases of Debian, in fresh roots, at once.
for codename in bookworm trixie; do
	background "root-$codename" bash "$src/tests/release/in-root.sh" "$src" "$codename" \
		"$work/a/out" "$later" "$work/other"
done
for i in "${!children[@]}"; do
	status=0
	wait "${children[$i]}" || status=$?
	unset 'children[i]'	# reaped: its pid is no longer ours to signal
	codename=$([ "$i" -eq 0 ] && echo bookworm || echo trixie)
	sed 's/^/# /' "$work/root-$codename.log" | grep -v '^# ok ' >&2 || :
	[ "$status" -eq 0 ] && ok=yes || ok=no
	result "$codename root: $(grep -c '^ok ' "$work/root-$codename.log" || :) checks passed, $(grep -c '^not ok ' "$work/root-$codename.log" || :) failed" "$ok" \
		"$(grep '^not ok' -A 12 "$work/root-$codename.log" || :)"
done
children=()
finish
