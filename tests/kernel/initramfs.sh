#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Build the guest's initramfs: busybox, the vivid modules, v4l2-ctl, the
# programs under test (each with the libraries it links), the guest's test
# script and the answers expected of the driver.
#   initramfs.sh OUT KERNEL_ROOT RELEASE PARITY_DIR PROGRAM...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 kroot=$2 release=$3 parity=$4
shift 4

root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,lib/modules,dev,proc,sys,tmp,etc,tools}

cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
	[ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done

# Each binary with the shared libraries it needs, at the paths it names.
copy_with_libs() {
	local bin=$1 dest=$2 lib
	cp "$bin" "$root/$dest"
	for lib in $(ldd "$bin" 2>/dev/null | grep -o '/[^ ]*' || true); do
		[ -e "$root/$lib" ] && continue
		mkdir -p "$root/$(dirname "$lib")"
		cp -L "$lib" "$root/$lib"
	done
}
copy_with_libs "$(command -v v4l2-ctl)" bin/v4l2-ctl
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

# The modules vivid needs, in load order.
modprobe -d "$kroot" -S "$release" --show-depends vivid |
	awk '$1 == "insmod" { print $2 }' > "$root/etc/modules"
while read -r mod; do
	mkdir -p "$root/$(dirname "${mod#"$kroot"}")"
	cp "$mod" "$root/${mod#"$kroot"}"
done < "$root/etc/modules"
sed -i "s|^$kroot||" "$root/etc/modules"

echo 'root:x:0:0:root:/:/bin/sh' > "$root/etc/passwd"
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >> "$root/etc/passwd"
echo 'viewer:x:1000:44:in the video group:/:/bin/sh' >> "$root/etc/passwd"
printf 'root:x:0:\nvideo:x:44:\nnogroup:x:65534:\n' > "$root/etc/group"

cp "$here/init" "$root/init"
cp "$here/guest-tests.sh" "$root/guest-tests.sh"
cp -r "$parity" "$root/parity"
chmod +x "$root/init" "$root/guest-tests.sh"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 > "$out"
