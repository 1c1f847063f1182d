#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# A release as a user of one Debian release meets it, in a fresh minimal
# root of that release (scripts/roots.sh's trees and namespaces), served
# over HTTP from the loopback by python3's http.server:
# - the keyring in /etc/apt/keyrings/ and README's deb822 sources, then
#   apt install camtools camsim, and the installed tools against the
#   installed camsim (debian/tests/tools-against-camsim);
# - camtools of each other architecture of the suite, run under qemu's
#   user mode as that architecture's oldest CPU: each prints its usage;
# - the later release tampered with (a pool package changed by a byte, a
#   changed Packages index, an InRelease signed by another key, no
#   signature): apt fails and the installed versions stay;
# - the later release as it is: apt upgrade brings both packages to it.
#   in-root.sh SOURCE_DIR CODENAME FIRST LATER OTHER_GNUPGHOME
# FIRST and LATER are two releases' OUTs, LATER's version the newer;
# OTHER_GNUPGHOME holds the other key.  TAP lines on stdout.
set -euo pipefail
src=$1 codename=$2 first=$3 later=$4 other=$5
cd "$src"
. tests/packaging/tap.sh
. scripts/deps.sh
. scripts/cache.sh
. scripts/roots.sh
need_packages mmdebstrap util-linux python3 qemu-user gnupg

case $codename in
bookworm) number=12 others="arm64 armhf armel mipsel" ;;
trixie) number=13 others="arm64 armhf armel riscv64" ;;
*) echo "in-root.sh: no release $codename" >&2; exit 2 ;;
esac
own=$(dpkg --print-architecture)
v1=$(dpkg-deb -f "$(find "$first/apt/pool" -name "camtools_*_$own.deb" | head -n 1)" Version)
v2=$(dpkg-deb -f "$(find "$later/apt/pool" -name "camtools_*_$own.deb" | head -n 1)" Version)

root_new "$codename" "$codename-release"
# root_new's trap removes the tree; the server goes first.
server=
trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null || :; wait "$server" 2>/dev/null || :; fi
	pkill -KILL -P $$ 2>/dev/null || :; rm -rf --one-file-system -- "$fresh_tree"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
tied mmdebstrap --quiet --variant=apt --skip=download/empty \
	--setup-hook='mkdir -p "$1"/var/cache/apt/archives' \
	--setup-hook="sync-in $(hook_word "$debs") /var/cache/apt/archives" \
	--customize-hook="sync-out /var/cache/apt/archives $(hook_word "$debs")" \
	"$codename" "$root" "${sources[@]}"
# Debian's own archive for this machine's architecture alone: the other
# architectures' camtools come from the release.
sed -i "s/^deb \[/deb [arch=$own /; s/^deb http/deb [arch=$own] http/" "$root/etc/apt/sources.list"

# in_root COMMAND...: COMMAND in the root, with /proc, /sys and /dev.
in_root() {
	tied bash -euc '
		root=$1
		shift
		mount --bind "$root" "$root"
		mount -t proc proc "$root/proc"
		mount --rbind /sys "$root/sys"
		mount --rbind /dev "$root/dev"
		exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
			DEBIAN_FRONTEND=noninteractive \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
	' in-root "$root" "$@"
}
installed() {
	in_root dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' camtools camsim 2>/dev/null |
		LC_ALL=C sort | tr '\n' ' '
}

# The server: what it serves is the link served, which the test points at
# one tree and another.  It says its port once it listens.
served=$fresh_tree/served
trees=$fresh_tree/trees
mkdir "$trees"
ln -s "$first" "$served"
log=$fresh_tree/server.log
python3 -u -m http.server --bind 127.0.0.1 --directory "$served" 0 >"$log" 2>&1 &
server=$!
port=
for _ in $(seq 600); do
	port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$log")
	[ -z "$port" ] || break
	kill -0 "$server" 2>/dev/null || break
	sleep 0.1
done
[ -n "$port" ] || { echo "the server did not listen:"; cat "$log"; exit 1; }
serve() { ln -sfn "$1" "$served.new" && mv -T "$served.new" "$served"; }

# The keyring where README puts it, and README's sources with this
# server's address.
install -D -m 0644 "$first/camtools-archive-keyring.gpg" \
	"$root/etc/apt/keyrings/camtools-archive-keyring.gpg"
stanza=$(sed -n '/^Types: deb$/,/^Signed-By: /p' README.md)
[ -n "$stanza" ] || { echo "README.md gives no deb822 stanza" >&2; exit 1; }
VERSION_CODENAME=$codename
stanza=$(sed "s|^URIs: .*|URIs: http://127.0.0.1:$port/apt|; s|\\\$VERSION_CODENAME|$VERSION_CODENAME|" <<<"$stanza")
printf '%s\n' "$stanza" >"$root/etc/apt/sources.list.d/camtools.sources"

# Install, and the tools against camsim.
out=$(in_root apt-get update 2>&1 && in_root apt-get install -y -q --no-install-recommends camtools camsim 2>&1) &&
	ok=yes || ok=no
result "$codename: apt install camtools camsim" "$ok" "$out"
want="camsim:$own $v1~deb${number}u1 camtools:$own $v1 "
[ "$(installed)" = "$want" ] && ok=yes || ok=no
result "$codename: installed $want" "$ok" "$(installed)"
install -m 0755 debian/tests/tools-against-camsim "$root/root/tools-against-camsim"
out=$(in_root sh /root/tools-against-camsim 2>&1) && ok=yes || ok=no
result "$codename: the installed tools against the installed camsim" "$ok" "$out"

# The other architectures, each under qemu as its oldest CPU.
for arch in $others; do
	case $arch in
	arm64) qemu=qemu-aarch64 cpu=cortex-a53 ;;
	armhf) qemu=qemu-arm cpu=arm1176 ;;
	armel) qemu=qemu-arm cpu=arm926 ;;
	riscv64) qemu=qemu-riscv64 cpu=rv64 ;;
	mipsel) qemu=qemu-mipsel cpu=24Kf ;;
	esac
	out=$(in_root dpkg --add-architecture "$arch" 2>&1 && in_root apt-get update 2>&1 &&
		in_root apt-get install -y -q --no-install-recommends "camtools:$arch" 2>&1) &&
		ok=yes || ok=no
	result "$codename: apt install camtools:$arch" "$ok" "$out"
	for tool in camsize camwindow camconfig; do
		status=0
		err=$(cd "$root/usr/bin" && "$qemu" -cpu "$cpu" "./$tool" 2>&1 >/dev/null) || status=$?
		[ "$status" = 1 ] && [[ $err == "Usage: ./$tool "* ]] && ok=yes || ok=no
		result "$codename: $arch's $tool as $cpu: its usage, status 1" "$ok" "$status $err"
	done
done
out=$(in_root apt-get install -y -q --no-install-recommends "camtools:$own" 2>&1) && ok=yes || ok=no
result "$codename: camtools:$own again" "$ok" "$out"
before=$(installed)

# The later release tampered with: apt fails, and nothing changes.
tamper() {
	local name=$1 t=$trees/$1
	cp -a "$later" "$t"
	case $name in
	package)
		local deb
		deb=$(find "$t/apt/pool" -name "camtools_${v2}_$own.deb")
		printf '\x00' | dd of="$deb" bs=1 seek=$(( $(stat -c %s "$deb") / 2 )) \
			conv=notrunc status=none
		cmp -s "$deb" "$later/apt/${deb#"$t/apt/"}" && return 1 ;;
	index)
		local index=$t/apt/dists/$codename/main/binary-$own/Packages
		sed -i 's/^Priority: optional$/Priority: required/' "$index"
		cmp -s "$index" "$later/apt/dists/$codename/main/binary-$own/Packages" && return 1
		rm -f "$index".*
		gzip -9nk "$index"
		xz -k "$index" 2>/dev/null || : ;;
	other-key)
		local dir=$t/apt/dists/$codename
		rm -f "$dir/InRelease" "$dir/Release.gpg"
		GNUPGHOME=$other gpg --batch --quiet --clearsign -o "$dir/InRelease" "$dir/Release"
		GNUPGHOME=$other gpg --batch --quiet --armor --detach-sign -o "$dir/Release.gpg" "$dir/Release" ;;
	unsigned)
		rm -f "$t/apt/dists/$codename/InRelease" "$t/apt/dists/$codename/Release.gpg" ;;
	esac
	serve "$t"
}
# apt keeps the lists it had when a signature fails, and says so only as a
# warning, which --error-on=any makes its failure; the failure must be
# this archive's.
for name in index other-key unsigned package; do
	tamper "$name" || { result "$codename: the $name tampered with" no "the copy did not change"; continue; }
	# the upgrade whatever the update said: an archive that apt took in
	# spite of its warnings shows in what the upgrade installs
	status=0
	out=$(in_root apt-get update --error-on=any 2>&1) || status=$?
	out+=$'\n'$(in_root apt-get upgrade -y -q 2>&1) || status=$?
	[ "$status" -ne 0 ] && ok=yes || ok=no
	grep -qE "^(E|W): .*127\.0\.0\.1:$port/apt" <<<"$out" || ok=no
	result "$codename: apt fails on the later release with its $name tampered with" "$ok" "$out"
	[ "$(installed)" = "$before" ] && ok=yes || ok=no
	result "$codename: with its $name tampered with, still $before" "$ok" "$(installed)"
done

# The later release as it is.
serve "$later"
out=$(in_root apt-get update 2>&1 && in_root apt-get upgrade -y -q 2>&1) && ok=yes || ok=no
result "$codename: apt update and upgrade to the later release" "$ok" "$out"
want="camsim:$own $v2~deb${number}u1 camtools:$own $v2 "
[ "$(installed)" = "$want" ] && ok=yes || ok=no
result "$codename: upgraded to $want" "$ok" "$(installed)"
finish
