#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The packages as a distribution builds them: in a clean build root of a
# Debian release (mmdebstrap's buildd variant), this repository's
# committed HEAD, its build dependencies from apt-get build-dep, and
# dpkg-buildpackage run by a user who is not root, with no /dev/fuse (so
# the tests that need it skip).  Then lintian on the source and binary
# packages, a second build from the source package elsewhere that must
# give the same packages, cpack's compared with them, and the autopkgtest with
# the null runner: first with no /dev/fuse, where it must skip, then with
# the machine's bound in, where it must pass.
#   package-root.sh [--camsim-into DIR] RELEASE [ARCH]
#                                     RELEASE is 12, 13 or a codename
# With ARCH (arm64 or armhf), a cross build for ARCH: lintian checks its
# packages, which cannot be installed or tested here.  With --camsim-into,
# a release's build (scripts/release.sh): the changelog gets an entry of
# the release's own, its version the top entry's with a suffix
# (~deb12u1, ~deb13u1) that tells the releases' packages apart in one
# pool and sorts below the next version, dated a second after the top
# entry so that the packages come out the same whenever they are built; the packages
# are built without their tests, camsim's is checked by lintian
# (+pedantic: no tag at all) and copied into DIR, and nothing else is
# done; with ARCH too, the one root builds camsim for this machine's
# architecture first, then for ARCH.  The root is new each run and removed after it, as
# scripts/fresh-root.sh does its own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/cache.sh
. scripts/roots.sh
usage() { echo "usage: package-root.sh [--camsim-into DIR] RELEASE [arm64|armhf]" >&2; exit 2; }
into=
if [ "${1:-}" = --camsim-into ]; then
	[ $# -ge 2 ] || usage
	into=$2
	shift 2
	case $into in
	/?*) [ -d "$into" ] || { echo "package-root.sh: $into is no directory" >&2; exit 2; } ;;
	*) echo "package-root.sh: --camsim-into needs an absolute path" >&2; exit 2 ;;
	esac
fi
case $# in 1|2) ;; *) usage ;; esac
host=${2:-}
case $host in ''|arm64|armhf) ;; *) usage ;; esac
[ "$(id -u)" -eq 0 ] || { echo "package-root.sh makes a root and mounts in it: run it as root" >&2; exit 2; }
codename=$(debian_codename "$1") || exit 2
need_packages mmdebstrap util-linux git
build=$(dpkg --print-architecture)
arches=$build${host:+,$host}
version=$(sed -n '1s/^camtools (\([^)]*\)).*/\1/p' debian/changelog)

root_new "$codename" "$codename-package"

start=$(date +%s)
echo "Making a $codename build root${host:+ for ${into:+$build and }$host} in $root" >&2
# The builder is uid 1000, written into the root's own files; the source
# is the committed tree, as the builder's.
tied mmdebstrap --quiet --variant=buildd --architectures="$arches" \
	--skip=download/empty \
	--setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
	--setup-hook="sync-in $(hook_word "$debs") /var/cache/apt/archives" \
	--customize-hook='echo "builder:x:1000:1000::/home/builder:/bin/sh" >>"$1/etc/passwd"' \
	--customize-hook='echo "builder:x:1000:" >>"$1/etc/group"' \
	--customize-hook='mkdir -p "$1/home/builder/camtools" && chown -R 1000:1000 "$1/home/builder"' \
	--customize-hook="sync-out /var/cache/apt/archives $(hook_word "$debs")" \
	"$codename" "$root" "${sources[@]}"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git archive HEAD | tar -x -C "$root/home/builder/camtools"
if [ -n "$into" ]; then
	case $codename in bookworm) number=12 ;; trixie) number=13 ;; esac
	version="$version~deb${number}u1"
	# A second after the top entry: lintian wants the newest entry newer,
	# and the date is the packages' SOURCE_DATE_EPOCH, the same each build.
	by=$(dpkg-parsechangelog -l debian/changelog -S Maintainer)
	when=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
	trailer=" -- $by  $(LC_ALL=C date -u -R -d "@$((when + 1))")"
	{
		echo "camtools ($version) $codename; urgency=medium"
		echo
		echo "  * Built for Debian $number ($codename)."
		echo
		echo "$trailer"
		echo
		cat debian/changelog
	} >"$root/home/builder/camtools/debian/changelog"
fi
chown -R 1000:1000 "$root/home/builder/camtools"
echo "# $codename build root made in $(( $(date +%s) - start )) s" >&2

# In the namespace, a /dev of the few nodes a build root has; /dev/fuse
# joins them for the last autopkgtest alone.  What the builder or the
# tests wrote is read inside the root, where a link they made cannot lead
# to the machine's files.
tied bash -euo pipefail -c '
	root=$1 debs=$2 host=$3 version=$4 codename=$5 arch=$6 into=$7
	mount --bind "$root" "$root"
	mount -t proc proc "$root/proc"
	mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
	for node in null zero full random urandom tty; do
		touch "$root/dev/$node"
		mount --bind "/dev/$node" "$root/dev/$node"
	done
	mkdir "$root/dev/pts" "$root/dev/shm"
	mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
	ln -s pts/ptmx "$root/dev/ptmx"
	ln -s /proc/self/fd "$root/dev/fd"
	mount --bind "$debs" "$root/var/cache/apt/archives"
	in_root() {
		chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
			DEBIAN_FRONTEND=noninteractive \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
	}
	as_builder() {
		chroot --userspec=1000:1000 "$root" /usr/bin/env -i \
			HOME=/home/builder TERM=dumb LANG=C.UTF-8 \
			PATH=/usr/local/bin:/usr/bin:/bin \
			sh -c "cd /home/builder/camtools && $1"
	}
	in_root apt-get update -q
	# Standards-Version is Debian 12'\''s policy, the oldest release this
	# builds on; the lintian of later releases calls it out of date.
	suppress=
	[ "$codename" = bookworm ] || suppress="--suppress-tags out-of-date-standards-version"
	if [ -n "$into" ]; then
		# A release'\''s camsim, built without the tests, which the tiers
		# ran on this commit: for this machine, then for the host if one
		# is named, in the same root, one build after the other (each
		# build first cleans what a build leaves in debian/).
		in_root apt-get install -q -y --no-install-recommends lintian \
			${host:+"crossbuild-essential-$host"}
		for target in "$arch" ${host:+"$host"}; do
			deps="-P nocheck" opts=-Pnocheck
			if [ "$target" != "$arch" ]; then
				deps="-a $target -P cross,nocheck" opts="--host-arch $target -Pcross,nocheck"
			fi
			in_root sh -c "cd /home/builder/camtools && apt-get build-dep -q -y $deps ./"
			log=$root/../build-$target.log
			as_builder "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -j\$(nproc) $opts" \
				>"$log" 2>&1 ||
				{ tail -n 150 "$log"; echo "dpkg-buildpackage failed for $target" >&2; exit 1; }
			as_builder "lintian -EIL +pedantic --fail-on error,warning,info,pedantic,experimental $suppress ../camsim_${version}_$target.deb"
			echo "# lintian: no tag on camsim $version for $target" >&2
		done
		exit 0
	fi
	if [ -z "$host" ]; then
		in_root sh -c "cd /home/builder/camtools && apt-get build-dep -q -y ./"
		in_root apt-get install -q -y --no-install-recommends lintian autopkgtest
		log=$root/../build.log
		as_builder "dpkg-buildpackage -us -uc -j\$(nproc)" >"$log" 2>&1 ||
			{ tail -n 150 "$log"; echo "dpkg-buildpackage failed" >&2; exit 1; }
		# the suite ran, and without /dev/fuse its tests of camsim skipped
		grep -q "^100% tests passed" "$log"
		skipped=$(grep -c "\*\*\*Skipped" "$log" || :)
		[ "$skipped" -gt 0 ]
		echo "# build: $(grep "^100% tests passed" "$log"), $skipped skipped" >&2
	else
		in_root sh -c "cd /home/builder/camtools && apt-get build-dep -q -y -a $host -P cross,nocheck ./"
		in_root apt-get install -q -y --no-install-recommends lintian "crossbuild-essential-$host"
		as_builder "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -j\$(nproc) --host-arch $host -Pcross,nocheck"
	fi
	as_builder "lintian -EIL +pedantic --fail-on error,warning,info,pedantic,experimental $suppress ../camtools_${version}_*.changes"
	echo "# lintian: no tag on the source or the packages" >&2
	# the tools need the C library alone, whatever the architecture
	depends=$(as_builder "dpkg-deb -f ../camtools_${version}_*.deb Depends")
	echo "$depends" | grep -qxE "libc6 \(>= [0-9.]+\)" ||
		{ echo "camtools depends on more than libc6: $depends" >&2; exit 1; }
	[ -z "$host" ] || exit 0

	# Reproducible: the source package unpacked at another path and built
	# again with another umask, time zone, locale and job count, without
	# the tests, gives the same two packages, byte for byte.
	as_builder "mkdir ../again && dpkg-source -x ../camtools_${version}.dsc ../again/src >/dev/null &&
		cd ../again/src && umask 002 && TZ=UTC-14 LC_ALL=C.UTF-8 \
		DEB_BUILD_OPTIONS=\"nocheck parallel=1\" dpkg-buildpackage -b -us -uc" \
		>"$root/../again.log" 2>&1 ||
		{ tail -n 60 "$root/../again.log"; echo "the second build failed" >&2; exit 1; }
	for package in camtools camsim; do
		deb=${package}_${version}_$arch.deb
		as_builder "cmp ../$deb ../again/$deb" ||
			{ echo "$deb differs when built again elsewhere" >&2; exit 1; }
	done
	echo "# reproducible: built again elsewhere, the same packages" >&2

	as_builder "cmake -S . -B ../cpack -DCAMTOOLS_TESTS=OFF >/dev/null &&
		cmake --build ../cpack -j\$(nproc) >/dev/null && cd ../cpack && cpack -G DEB >/dev/null"
	as_builder "bash tests/packaging/same-packages.sh ../cpack .. $version $arch"

	# Each run says what became of the test in its summary: SKIP without
	# /dev/fuse (autopkgtest then exits 8, all tests skipped), PASS with it.
	# The summary goes into a directory of root'\''s that mktemp makes: the
	# root'\''s /tmp is the builder'\''s too, who could plant a link there.
	autopkgtest_as() {
		local want=$1 summary=$root/../autopkgtest-$1 status=0 dir
		dir=$(in_root mktemp -d /tmp/autopkgtest-summary-XXXXXX)
		in_root sh -c "cd /home/builder/camtools && autopkgtest \
			--no-built-binaries --summary-file=$dir/summary \
			../camtools_${version}_$arch.deb ../camsim_${version}_$arch.deb \
			./ -- null" >"$summary.log" 2>&1 || status=$?
		if ! in_root cat "$dir/summary" | grep "^tools-against-camsim $want" >/dev/null; then
			tail -n 60 "$summary.log"
			echo "the autopkgtest did not $want (exit $status)" >&2
			exit 1
		fi
		in_root cat "$dir/summary" | grep "^tools-against-camsim" >&2
	}
	autopkgtest_as SKIP
	touch "$root/dev/fuse"
	mount --bind /dev/fuse "$root/dev/fuse"
	autopkgtest_as PASS
	echo "# autopkgtest: skipped without /dev/fuse, passed with it" >&2
' package-root "$root" "$debs" "$host" "$version" "$codename" "$build" "$into"
if [ -n "$into" ]; then
	for target in "$build" ${host:+"$host"}; do
		deb=$root/home/builder/camsim_${version}_$target.deb
		# the builder's file, which must be what it seems
		if [ ! -f "$deb" ] || [ -L "$deb" ]; then
			echo "package-root.sh: no camsim package $deb" >&2
			exit 1
		fi
		cp -- "$deb" "$into/"
	done
	echo "# $codename camsim $version for $build${host:+ and $host}: built in $(( $(date +%s) - start )) s" >&2
	exit 0
fi
if [ -n "$host" ]; then
	echo "# $codename packages for $host: built and checked in $(( $(date +%s) - start )) s" >&2
else
	echo "# $codename packages: built, checked and tested in $(( $(date +%s) - start )) s" >&2
fi
