#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Build the tools and camsim, then run the tools against a simulated camera,
# showing each command, its output and the requests the camera received.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build-demo -DCAMTOOLS_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

# udev makes /dev/fuse read-write for everyone; a container or a chroot
# without udev may leave it to root alone.
if [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
	echo "camsim needs read and write access to /dev/fuse, which this user lacks:" >&2
	echo "  $(ls -l /dev/fuse 2>&1)" >&2
	echo "run the demo as root, or give /dev/fuse mode 0666 as udev does" >&2
	exit 1
fi

mnt=$(mktemp -d /tmp/camsim-demo-XXXXXX)
build-demo/camsim --sizes 640x480,320x240,160x120 --scan 240 "$mnt" &
sim=$!
# wait reports the killed camsim as a failure: keep going to the rmdir
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rmdir "$mnt"' EXIT
# Up to 5 s for the camera, no longer than camsim lives.
for _ in $(seq 100); do
	[ -e "$mnt/video" ] && break
	kill -0 "$sim" 2>/dev/null || break
	sleep 0.05
done
if [ ! -e "$mnt/video" ]; then
	if kill -0 "$sim" 2>/dev/null; then
		echo "camsim did not start within 5 s" >&2
	else
		status=0
		wait "$sim" || status=$?
		echo "camsim exited with status $status before its camera appeared (its message above)" >&2
	fi
	exit 1
fi

shown=0
demo() {
	echo "\$ $*"
	PATH="$PWD/build-demo:$PATH" "$@" 2>&1 && status=0 || status=$?
	echo "(exit status $status)"
	echo "requests received:"
	tail -n +$((shown + 1)) "$mnt/log" | sed 's/^/    /'
	shown=$(wc -l < "$mnt/log")
	echo
}

dev="$mnt/video"
demo camsize -d "$dev" -H 1 -f 2 -s
demo camsize -d "$dev" -w 320 -h 240
demo camsize -d "$dev" -w 641
demo camwindow -d "$dev" -c
demo camwindow -d "$dev" -l 16 -t 8 -w 288 -h 224
demo camconfig -d "$dev" -r -s
echo "camera state now:"
sed 's/^/    /' "$mnt/state"
