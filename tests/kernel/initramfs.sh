#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Build the guest's initramfs: busybox, the vivid modules, v4l2-ctl, the
# programs under test (each with the libraries it links), the guest's test
# script and the answers expected of the driver.
#   initramfs.sh OUT KERNEL_ROOT RELEASE PARITY_DIR PROGRAM...
# busybox and v4l2-ctl come from $GUEST_SYSROOT: / for the build
# machine's own architecture, else a root of another's unpacked packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 kroot=$2 release=$3 parity=$4
shift 4
sysroot=${GUEST_SYSROOT:-/}
sysroot=${sysroot%/}

# removed by its path, which must not depend on the working directory
case ${TMPDIR:-/tmp} in
/*) ;;
*) echo "initramfs.sh: TMPDIR (${TMPDIR-}) is not an absolute path" >&2; exit 1 ;;
esac
root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf --one-file-system -- "$root"' EXIT
mkdir -p "$root"/{bin,lib/modules,dev,proc,sys,tmp,etc,tools}

# A path inside the sysroot with its symlinks followed there, not on the
# build machine.  Packages of a merged /usr (Debian 13's) keep under usr/
# what is looked up in /bin, /sbin and /lib; an unpacked root of them has
# no links from the one to the other.
in_sysroot() {
	local path=$1 target _
	for _ in 1 2 3 4 5 6 7 8; do
		case $path in
		/bin/*|/sbin/*|/lib/*)
			[ -e "$sysroot$path" ] || [ -L "$sysroot$path" ] ||
				path=/usr$path ;;
		esac
		[ -L "$sysroot$path" ] || break
		target=$(readlink "$sysroot$path")
		case $target in
		/*) path=$target ;;
		*) path=$(dirname "$path")/$target ;;
		esac
	done
	echo "$path"
}

# The guest's init makes busybox's other applets.
cp "$sysroot$(in_sysroot /bin/busybox)" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"

# The loader and the libraries a binary of the sysroot's needs, read from
# its ELF headers (ldd cannot run another architecture's loader), as the
# paths the guest will look them up by.
elf_libs() {
	local bin=$1 lib dir found
	readelf -lW "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p'
	for lib in $(readelf -dW "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
		found=
		for dir in "$sysroot"/lib/*-linux-gnu* "$sysroot"/usr/lib/*-linux-gnu* \
		    "$sysroot"/lib "$sysroot"/usr/lib; do
			dir=${dir#"$sysroot"}
			if [ -e "$sysroot$(in_sysroot "$dir/$lib")" ]; then
				found=$dir/$lib
				break
			fi
		done
		[ -n "$found" ] || { echo "initramfs: $lib for $bin not in $sysroot" >&2; exit 1; }
		echo "$found"
		elf_libs "$sysroot$(in_sysroot "$found")"
	done
}

# Each binary with the shared libraries it needs, at the paths it names.
copy_with_libs() {
	local bin=$1 dest=$2 lib libs
	cp "$bin" "$root/$dest"
	if [ -z "$sysroot" ]; then
		libs=$(ldd "$bin" 2>/dev/null | grep -o '/[^ ]*' || true)
	else
		libs=$(elf_libs "$bin" | sort -u)
	fi
	for lib in $libs; do
		[ -e "$root/$lib" ] && continue
		mkdir -p "$root/$(dirname "$lib")"
		cp "$sysroot$(in_sysroot "$lib")" "$root/$lib"
	done
}
copy_with_libs "$sysroot/usr/bin/v4l2-ctl" bin/v4l2-ctl
for tool in "$@"; do
	copy_with_libs "$tool" "tools/$(basename "$tool")"
done
# Static programs need no C library: the guest shows them running in a
# root that has none.
for prog in "$@"; do
	if ! ldd "$prog" >/dev/null 2>&1; then
		mkdir -p "$root/bare/dev"
		cp "$prog" "$root/bare/"
	fi
done

# The modules each suite needs, in load order: vivid; the UVC gadget, the
# USB/IP device and host controllers and uvcvideo.  Compressed modules
# (Debian 13's are .ko.xz) go in uncompressed, so that any busybox insmod
# loads them and the guest knows each by its .ko name.  A suite whose
# modules the kernel lacks (the UVC gadget's, on Malta) is left out: its
# guest says so and fails.
for suite in vivid uvc; do
	case $suite in
	vivid) wanted="vivid" ;;
	uvc) wanted="usb_f_uvc usbip-vudc vhci-hcd uvcvideo" ;;
	esac
	missing='' deps=''
	for m in $wanted; do
		if more=$(modprobe -d "$kroot" -S "$release" --show-depends "$m" 2>/dev/null); then
			deps+=$more$'\n'
		else
			missing+=" $m"
		fi
	done
	if [ -n "$missing" ]; then
		echo "initramfs: $release has no$missing: no $suite suite" >&2
		continue
	fi
	# Each line is "builtin NAME" or "insmod PATH [OPTIONS]": the path,
	# which may hold a space (the cache's), runs to its .ko or .ko.xz.  A
	# module of any other name (compressed otherwise, say) stops the
	# build, named, rather than going missing from the guest.
	insmod='^insmod (.*\.ko(\.xz)?)( .*)?$'
	while IFS= read -r line; do
		if [[ $line =~ $insmod ]]; then
			echo "${BASH_REMATCH[1]}"
		elif [ -n "$line" ] && [ "${line%% *}" != builtin ]; then
			echo "initramfs: $release: no module this build can load: $line" >&2
			exit 1
		fi
	done <<<"$deps" | awk '!seen[$0]++' > "$root/etc/modules.$suite"
	while read -r mod; do
		dest=${mod#"$kroot"}
		mkdir -p "$root/$(dirname "$dest")"
		case $mod in
		*.ko) cp "$mod" "$root/$dest" ;;
		*.ko.xz) dest=${dest%.xz}; xz -dc "$mod" > "$root/$dest" ;;
		*) echo "initramfs: $mod is neither a module nor an xz-compressed one" >&2; exit 1 ;;
		esac
		echo "$dest"
	done < "$root/etc/modules.$suite" > "$root/etc/modules.$suite.ko"
	mv "$root/etc/modules.$suite.ko" "$root/etc/modules.$suite"
done

echo 'root:x:0:0:root:/:/bin/sh' > "$root/etc/passwd"
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >> "$root/etc/passwd"
echo 'viewer:x:1000:44:in the video group:/:/bin/sh' >> "$root/etc/passwd"
printf 'root:x:0:\nvideo:x:44:\nnogroup:x:65534:\n' > "$root/etc/group"

cp "$here/init" "$root/init"
cp "$here"/guest-*.sh "$root/"
cp -r "$parity" "$root/parity"
chmod +x "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 > "$out"
