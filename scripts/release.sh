#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# A release of the committed HEAD, signed by the maintainer's key:
#   release.sh --key KEYID OUT
# makes, in OUT:
#   apt/                          an apt archive made by reprepro, suites
#                                 bookworm and trixie, component main,
#                                 signed (InRelease, Release.gpg): the
#                                 static camtools of each architecture the
#                                 release has, camsim built against each
#                                 release for amd64 and arm64
#   camtools-archive-keyring.gpg  the public key, binary, for Signed-By
#   camtools-VERSION-ARCH.tar.gz  the static tools of each architecture,
#                                 their pages, the licence and README
#   SHA256SUMS, SHA256SUMS.asc    every other file outside apt/, and its
#                                 detached, armoured signature
# VERSION is debian/changelog's, and SOURCE_DATE_EPOCH its date: two
# releases of one commit give the same packages, tarballs and Packages
# indexes.  A newer release into an OUT keeps the older tarballs and moves
# the suites to the new version.  It refuses, leaving OUT as it was, a key
# gpg cannot sign with (gpg finds it as usual: GNUPGHOME), a tree with
# uncommitted changes, a version not newer than OUT's archive holds, and
# older tarballs that OUT's SHA256SUMS, signed by the key, does not vouch
# for.  What it builds is the commit HEAD named when it began.
# Everything is made in a directory of its own beside OUT and renamed into
# place at the end.  It runs as root: camsim is built in clean roots
# (scripts/package-root.sh --camsim-into).
set -euo pipefail
# What is made does not depend on the maintainer's shell: modes, order.
umask 022
export LC_ALL=C
usage() { echo "usage: release.sh --key KEYID OUT" >&2; exit 2; }
refuse() { echo "release.sh: $*; OUT is left as it was" >&2; exit 1; }
key=
if [ "${1:-}" != --key ] || [ $# -ne 3 ]; then usage; fi
key=$2 out=$3
[ -n "$key" ] || refuse "no key given"
[ -n "$out" ] || usage
# OUT as the caller names it, from the caller's directory
case $out in /*) ;; *) out=$PWD/$out ;; esac
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "release.sh builds in clean roots: run it as root" >&2; exit 2; }
. scripts/deps.sh
. scripts/cross.sh
# The architectures of the static tools; each Debian release's suite holds
# those it has (Debian 12 has no riscv64, Debian 13 no mipsel).
arches=(amd64 arm64 armhf armel riscv64 mipsel)
declare -A suite_arches=([bookworm]="amd64 arm64 armhf armel mipsel"
	[trixie]="amd64 arm64 armhf armel riscv64")
camsim_arches=(amd64 arm64)
# camsim is built for this machine's architecture and crossed for the other
[ "$(dpkg --print-architecture)" = "${camsim_arches[0]}" ] ||
	{ echo "release.sh: camsim's builds need an ${camsim_arches[0]} machine" >&2; exit 2; }
need_packages gnupg gpgv reprepro dpkg-dev git mmdebstrap util-linux \
	"${BUILD_PACKAGES[@]}" "${STATIC_PACKAGES[@]}"

# The key: one secret key that signs, named by its fingerprint from here on.
mapfile -t fprs < <(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
	awk -F: '$1 == "sec" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }')
[ "${#fprs[@]}" -gt 0 ] || refuse "gpg has no secret key $key"
[ "${#fprs[@]}" -eq 1 ] || refuse "$key names ${#fprs[@]} secret keys: name one by its fingerprint"
fpr=${fprs[0]}
echo probe | gpg --batch --no-tty --local-user "$fpr" --detach-sign -o /dev/null 2>/dev/null ||
	refuse "gpg cannot sign with $key"

# The committed HEAD alone, named by its commit from here on: a commit
# made while the release builds does not change what it builds.
changes=$(git status --porcelain) || refuse "git cannot read the tree"
[ -z "$changes" ] ||
	refuse "the tree has uncommitted changes: $(head -n 5 <<<"$changes" | tr '\n' ' ')"
commit=$(git rev-parse --verify 'HEAD^{commit}')

version=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l - -S Version)
SOURCE_DATE_EPOCH=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l - -S Timestamp)
export SOURCE_DATE_EPOCH

# The work: a tree of its own in /tmp.  The background builds (camsims)
# end before anything is removed: first what each runs (package-root.sh,
# which takes its root down as it goes), then the shell itself, and each
# is waited for.
work=$(mktemp -d /tmp/camtools-release-XXXXXX)
case $work in /?*) ;; *) echo "release.sh: no absolute work directory" >&2; exit 1 ;; esac
next=
aside=
children=()
cleanup() {
	local pid
	for pid in "${children[@]}"; do
		pkill -TERM -P "$pid" 2>/dev/null || :
		kill "$pid" 2>/dev/null || :
	done
	for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || :; done
	rm -rf --one-file-system -- "$work"
	if [ -n "$next" ]; then rm -rf --one-file-system -- "$next"; fi
	if [ -n "$aside" ]; then rm -rf --one-file-system -- "$aside"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# OUT: absent, or a directory of a release's files alone; what its
# archive holds must be older.
out=${out%/}
[ -n "${out#/}" ] || refuse "OUT cannot be /"
if [ -e "$out" ] || [ -L "$out" ]; then
	if [ ! -d "$out" ] || [ -L "$out" ]; then refuse "$out is not a directory"; fi
	others=$(find "$out" -mindepth 1 -maxdepth 1 ! -name apt \
		! -name camtools-archive-keyring.gpg ! -name 'camtools-*.tar.gz' \
		! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P ')
	[ -z "$others" ] || refuse "$out holds what no release made: $others"
	held=
	if [ -d "$out/apt/dists" ]; then
		held=$(find "$out/apt/dists" -path '*/binary-*/Packages' -type f -exec \
			awk '/^Package: camtools$/ { p = 1 } /^$/ { p = 0 } p && /^Version: / { print $2 }' {} + |
			sort -V | tail -n 1) || refuse "$out/apt cannot be read"
	fi
	if [ -n "$held" ] && ! dpkg --compare-versions "$version" gt "$held"; then
		refuse "version $version is not newer than $held, which $out/apt holds"
	fi
fi
parent=$(dirname "$out")
[ -d "$parent" ] || refuse "$parent does not exist"

# The older releases' tarballs that OUT keeps: copied out, and checked
# against OUT's SHA256SUMS, which this key must have signed, so that the
# new sums vouch for nothing the old ones did not.  The copies go into
# the release.
# A copy is what is checked: a link is never followed, and anything but
# a plain file is refused.
mkdir "$work/kept"
copy_out() {
	if [ ! -f "$out/$1" ] || [ -L "$out/$1" ] || ! cp -P -p -- "$out/$1" "$2" 2>/dev/null ||
	    [ ! -f "$2" ] || [ -L "$2" ]; then
		refuse "$out/$1 is not a file"
	fi
}
kept=()
if [ -d "$out" ]; then
	listing=$(find "$out" -mindepth 1 -maxdepth 1 -name 'camtools-*.tar.gz' \
		! -name "camtools-$version-*" -printf '%f\n') || refuse "$out cannot be read"
	[ -z "$listing" ] || mapfile -t kept < <(LC_ALL=C sort <<<"$listing")
fi
if [ ${#kept[@]} -gt 0 ]; then
	for sums in SHA256SUMS SHA256SUMS.asc; do
		[ -e "$out/$sums" ] || [ -L "$out/$sums" ] ||
			refuse "$out keeps older tarballs but no $sums"
		copy_out "$sums" "$work/kept.$sums"
	done
	gpg --batch --export "$fpr" >"$work/signer.gpg"
	if ! gpgv --keyring "$work/signer.gpg" "$work/kept.SHA256SUMS.asc" "$work/kept.SHA256SUMS" \
	    >"$work/gpgv.log" 2>&1; then
		sed 's/^/  /' "$work/gpgv.log" >&2
		refuse "$out/SHA256SUMS.asc is no good signature of SHA256SUMS by $key (a new key needs a new OUT)"
	fi
	for name in "${kept[@]}"; do
		copy_out "$name" "$work/kept/$name"
		# sha256sum's own line for the copy, whole, as the sums hold it
		line=$(cd "$work/kept" && sha256sum -- "$name")
		grep -qxF -- "$line" "$work/kept.SHA256SUMS" && continue
		name=$name awk 'substr($0, 67) == ENVIRON["name"] { found = 1 } END { exit !found }' \
			"$work/kept.SHA256SUMS" || refuse "$out/SHA256SUMS does not list $name"
		refuse "$name is not what $out/SHA256SUMS says"
	done
fi

# The new OUT, beside the old so that it is renamed into place on the
# same file system, and the old one's place aside, made only now that
# nothing is refused: a refusal leaves OUT's directory as it was.
next=$(mktemp -d "$parent/.camtools-release-XXXXXX")
aside=$(mktemp -d "$parent/.camtools-previous-XXXXXX")
case $next:$aside in /?*:/?*) ;; *) echo "release.sh: no absolute work directories" >&2; exit 1 ;; esac
# The source: a clone of the commit, whose scripts build camsim from it.
git clone --quiet --no-checkout -- "$(git rev-parse --path-format=absolute --git-common-dir)" \
	"$work/src"
git -C "$work/src" checkout --quiet --detach "$commit"
# and from here on its scripts are the ones run
cd -- "$work/src"
. scripts/deps.sh
. scripts/cross.sh
debs=$work/debs
mkdir "$debs" "$work/build"

# camsim of each release, built against it in a clean root, in the
# background while the static tools build here (a root waits mostly on
# dpkg and the network): the two releases at once (their roots' package
# caches are their own), each release's architectures in one root, the
# machine's and then arm64's.
camsims() {
	# ended by cleanup, this shell's end is its child's too
	trap 'exit 143' TERM
	bash "$work/src/scripts/package-root.sh" --camsim-into "$debs" "$1" "${camsim_arches[1]}"
}
# What the cross builds need on this machine is installed before the
# roots start, so that no package changes under them.
for arch in "${arches[@]}"; do
	[ "$arch" != amd64 ] || continue
	cross_target "$arch"
	need_packages "${packages[@]}"
done
for release in 12 13; do
	camsims "$release" >"$work/camsim-$release.log" 2>&1 &
	children+=($!)
done

# The static tools of each architecture, as scripts/test.sh builds them,
# without the tests, and their package.
for arch in "${arches[@]}"; do
	build=$work/build/$arch
	flags=(-DCAMTOOLS_STATIC=ON -DCAMTOOLS_TESTS=OFF -DCMAKE_BUILD_TYPE=Release)
	if [ "$arch" != amd64 ]; then
		cross_target "$arch"
		cross_musl
		flags+=(-DCMAKE_TOOLCHAIN_FILE="$work/src/$toolchain"
			-DCAMTOOLS_MUSL_LIB="$musl/usr/lib/$musl_triplet"
			-DCAMTOOLS_MUSL_INCLUDE="$musl/usr/include/$musl_triplet")
	fi
	echo "# building the static tools for $arch" >&2
	if ! { cmake -S "$work/src" -B "$build" "${flags[@]}" &&
	    cmake --build "$build" -j "$(nproc)" &&
	    (cd "$build" && cpack -G DEB); } >"$work/build/$arch.log" 2>&1; then
		tail -n 40 "$work/build/$arch.log"
		echo "release.sh: the $arch build failed" >&2
		exit 1
	fi
	cp -- "$build/camtools_${version}_$arch.deb" "$debs/"
	lintian -EIL +pedantic --fail-on error,warning,info,pedantic,experimental \
		"$debs/camtools_${version}_$arch.deb"
done

failed=
for release in 12 13; do
	wait "${children[0]}" || failed+=" $release"
	children=("${children[@]:1}")
	grep '^# ' "$work/camsim-$release.log" >&2 || :
done
if [ -n "$failed" ]; then
	for release in $failed; do tail -n 60 "$work/camsim-$release.log" >&2; done
	echo "release.sh: camsim's build failed for Debian$failed" >&2
	exit 1
fi

# The tarballs: one top directory, owner 0, times from the changelog,
# names sorted, gzip without a name or time of its own.
tarball() {
	local arch=$1 name=camtools-$version-$1 dir tool
	dir=$work/tar/$name
	mkdir -p "$work/unpacked/$arch" "$dir"
	dpkg-deb -x "$debs/camtools_${version}_$arch.deb" "$work/unpacked/$arch"
	for tool in camsize camwindow camconfig; do
		install -m 0755 "$work/unpacked/$arch/usr/bin/$tool" "$dir/$tool"
		gzip -dc "$work/unpacked/$arch/usr/share/man/man1/$tool.1.gz" >"$dir/$tool.1"
		chmod 0644 "$dir/$tool.1"
	done
	install -m 0644 "$work/src/LICENSE" "$work/src/README.md" "$dir/"
	chmod 0755 "$dir"
	tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 \
		--group=0 --numeric-owner --format=gnu -C "$work/tar" -cf - "$name" |
		gzip -9n >"$next/$name.tar.gz"
}
for arch in "${arches[@]}"; do tarball "$arch"; done
# the older releases' tarballs stay, as they were checked
find "$work/kept" -mindepth 1 -maxdepth 1 -type f -exec cp -p -- {} "$next/" \;

# The archive: reprepro's configuration and database in the work tree,
# its dists/ and pool/ into the new OUT.
repo=$work/repo
mkdir -p "$repo/conf"
for codename in bookworm trixie; do
	case $codename in bookworm) number=12 ;; trixie) number=13 ;; esac
	cat <<-EOF
	Origin: camtools
	Label: camtools
	Codename: $codename
	Suite: $codename
	Architectures: ${suite_arches[$codename]}
	Components: main
	Description: camtools for Debian $number
	SignWith: $fpr

	EOF
done >"$repo/conf/distributions"
printf 'outdir %s\nbasedir %s\n' "$next/apt" "$repo" >"$repo/conf/options"
for codename in bookworm trixie; do
	case $codename in bookworm) number=12 ;; trixie) number=13 ;; esac
	for arch in ${suite_arches[$codename]}; do
		reprepro -b "$repo" --silent includedeb "$codename" "$debs/camtools_${version}_$arch.deb"
	done
	for arch in "${camsim_arches[@]}"; do
		reprepro -b "$repo" --silent includedeb "$codename" \
			"$debs/camsim_${version}~deb${number}u1_$arch.deb"
	done
done
gpg --batch --export --export-options export-minimal "$fpr" \
	>"$next/camtools-archive-keyring.gpg"
(cd "$next" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%P\n' |
	LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
gpg --batch --no-tty --local-user "$fpr" --armor --detach-sign \
	-o "$next/SHA256SUMS.asc" "$next/SHA256SUMS"
chmod 0755 "$next"

# Into place: the old OUT aside (beside it, on its file system), the new
# one renamed in, the old removed.  No signal comes between the two
# renames, whose cleanup would find neither in place.
trap '' HUP INT TERM
if [ -d "$out" ]; then
	mv -T -- "$out" "$aside/out"
	if ! mv -T -- "$next" "$out"; then
		mv -T -- "$aside/out" "$out"
		echo "release.sh: could not move the release into $out" >&2
		exit 1
	fi
else
	mv -T -- "$next" "$out"
fi
next=
echo "# camtools $version released into $out" >&2
