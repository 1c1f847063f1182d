#!/bin/sh
# SPDX-License-Identifier: ISC
# The tools against the kernel's vivid driver, inside the guest.  One TAP
# line per case; v4l2-ctl is the witness of what the driver holds.
# /dev/video0: single-planar capture, input 0 a webcam, input 1 a TV input.
# /dev/video1: multi-planar capture.
. /guest-lib.sh

# vivid makes its nodes as it loads; they are waited for all the same,
# for a kernel that probes it later.
vivid_nodes() {
	[ -e /dev/video0 ] && [ -e /dev/video1 ]
}
appear "vivid's nodes /dev/video0 and /dev/video1 appear" vivid_nodes
V=/dev/video0
yuyv='Type=1, Fmt=V4L2_PIX_FMT_YUYV'
fmt_640="$yuyv, 640x480, Bpl=1280, Size=614400"
fmt_720="$yuyv, 720x576, Bpl=1440, Size=829440"

# The webcam: discrete sizes, no cropping.
v4l2-ctl -d $V -i 0 >/dev/null
v4l2-ctl -d $V -v width=640,height=480,pixelformat=YUYV
expect "webcam: camwindow reports the format, the crop query fails" 2 \
    "Initial Status\n\tFMT: $fmt_640\n" "ioctl get crop: $enodata\n" \
    camwindow -d $V -c
witness "webcam: camwindow" $V
expect "webcam: camsize -w 641 is refused before the set" 3 \
    "$fmt_640\nTry w=641x480\n $fmt_640\n" "Can only set width=640, not 641\n" \
    camsize -d $V -w 641
witness "webcam: camsize -w 641" $V
expect "webcam: camsize -w 320 -h 240 gets the height the driver rounds to" 0 \
    "$fmt_640\nTry w=320x240\n $yuyv, 320x180, Bpl=640, Size=115200\nGot $yuyv, 320x180, Bpl=640, Size=115200\n" "" \
    camsize -d $V -w 320 -h 240
witness "webcam: camsize -w 320 -h 240" $V
expect "webcam: camsize -w 640 -h 500" 0 \
    "$yuyv, 320x180, Bpl=640, Size=115200\nTry w=640x500\n $fmt_640\nGot $fmt_640\n" "" \
    camsize -d $V -w 640 -h 500
witness "webcam: camsize -w 640 -h 500" $V
expect "private ids: the kernel takes the mode controls" 0 "" "" \
    camsize -d $V -H 1 -f 2
expect "private request: the scan query is not this driver's" 2 "" \
    "ioctl scan: $notty\n" camsize -d $V -s
expect "private request: the settings record is not this driver's" 2 "" \
    "ioctl setttings: $notty\n" camconfig -d $V -r -s
parity "webcam: the driver answers as camsim --no-crop" $V /parity/webcam.txt

# The TV input: 720x576, any frame size, cropping within the bounds.
v4l2-ctl -d $V -i 1 >/dev/null
parity "tv: the driver answers as camsim with 720x576 bounds" $V /parity/tv.txt
v4l2-ctl -d $V -v width=720,height=576,pixelformat=YUYV
v4l2-ctl -d $V --set-crop top=0,left=0,width=720,height=576
expect "tv: camwindow reports format and crop" 0 \
    "Initial Status\n\tFMT: $fmt_720\n\tCROP: Type=1, left=0, top=0, size=720x576\n" "" \
    camwindow -d $V -c
witness "tv: camwindow" $V
expect "tv: camwindow changes the crop" 0 \
    "Initial Status\n\tFMT: $fmt_720\n\tCROP: Type=1, left=0, top=0, size=720x576\nFinal Status\n\tFMT: $fmt_720\n\tCROP: Type=1, left=16, top=8, size=320x200\n" "" \
    camwindow -d $V -l 16 -t 8 -w 320 -h 200
witness "tv: camwindow -l 16 -t 8 -w 320 -h 200" $V
expect "tv: the driver clamps a crop beyond its bounds" 0 \
    "Initial Status\n\tFMT: $fmt_720\n\tCROP: Type=1, left=16, top=8, size=320x200\nFinal Status\n\tFMT: $fmt_720\n\tCROP: Type=1, left=0, top=8, size=720x100\n" "" \
    camwindow -d $V -l 700 -w 2000 -h 100
witness "tv: camwindow -l 700 -w 2000 -h 100" $V
expect "tv: a smaller frame gets the line length of its width" 0 \
    "$fmt_720\nTry w=320x240\n $yuyv, 320x240, Bpl=640, Size=153600\nGot $yuyv, 320x240, Bpl=640, Size=153600\n" "" \
    camsize -d $V -w 320 -h 240
witness "tv: camsize -w 320 -h 240" $V
expect "tv: the driver takes any width" 0 \
    "$yuyv, 320x240, Bpl=640, Size=153600\nTry w=321x243\n $yuyv, 321x243, Bpl=642, Size=156006\nGot $yuyv, 321x243, Bpl=642, Size=156006\n" "" \
    camsize -d $V -w 321 -h 243
witness "tv: camsize -w 321 -h 243" $V

# The multi-planar node refuses the single-planar format requests.
expect "multi-planar: camsize" 2 "" "ioctl get format: $notty\n" \
    camsize -d /dev/video1 -w 320
expect "multi-planar: camwindow" 2 "Initial Status\n" \
    "ioctl get format: $notty\n" camwindow -d /dev/video1 -c

# Access to the node: the kernel's own permission check.
chown 0:44 $V
chmod 0660 $V
expect "a user outside the node's group may not open it" 2 "" \
    "open: $eacces\n" \
    su -s /bin/sh nobody -c "camwindow -d $V -c"
expect "a user in the node's group may" 0 \
    "Initial Status\n\tFMT: $yuyv, 321x243, Bpl=642, Size=156006\n\tCROP: Type=1, left=0, top=8, size=720x100\n" "" \
    su -s /bin/sh viewer -c "camwindow -d $V -c"

# A report written to a full disk is a failure.
mkdir -p /full
mount -t tmpfs -o size=4k full /full
dd if=/dev/zero of=/full/fill bs=1k count=8 2>/dev/null
expect "a report to a full disk" 2 "" "write: $enospc\n" \
    sh -c "exec camwindow -d $V -c > /full/report"

# A static tool runs where there is no C library at all.
if [ -x /bare/camwindow ]; then
	mount -t devtmpfs dev /bare/dev
	expect "a static tool in a root with no C library" 0 \
	    "Initial Status\n\tFMT: $yuyv, 321x243, Bpl=642, Size=156006\n\tCROP: Type=1, left=0, top=8, size=720x100\n" "" \
	    chroot /bare /camwindow -d $V -c
fi

echo "1..$n"
[ "$failed" = 0 ]
