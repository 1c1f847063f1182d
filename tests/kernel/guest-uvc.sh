#!/bin/sh
# SPDX-License-Identifier: ISC
# The tools against uvcvideo, the kernel's USB webcam driver, inside the
# guest.  The camera is the kernel's own UVC gadget (usb_f_uvc, set up
# through configfs) on the USB/IP virtual device controller, joined to the
# USB/IP host controller by uvc_responder, which plays the camera's side of
# the class requests and logs every one: the second witness, beside
# v4l2-ctl, of what each run asked of the camera.
. /guest-lib.sh

sizes="640x480 320x240 160x120"
log=/tmp/uvc.log

# The camera: YUYV in three frame sizes, 30 and 15 frames a second.
mount -t configfs configfs /sys/kernel/config
g=/sys/kernel/config/usb_gadget/camera
f=$g/functions/uvc.0
u=$f/streaming/uncompressed/yuyv
mkdir $g $g/strings/0x409 $g/configs/c.1 $f
echo 0x1d6b > $g/idVendor			# Linux Foundation
echo 0x0102 > $g/idProduct
echo camtools > $g/strings/0x409/manufacturer
echo "camtools camera" > $g/strings/0x409/product
echo 0001 > $g/strings/0x409/serialnumber
mkdir -p $u
for s in $sizes; do
	mkdir "$u/$s"
	echo "${s%x*}" > "$u/$s"/wWidth
	echo "${s#*x}" > "$u/$s"/wHeight
	echo $(( ${s%x*} * ${s#*x} * 2 )) > "$u/$s"/dwMaxVideoFrameBufferSize
	echo 333333 > "$u/$s"/dwDefaultFrameInterval
	printf '333333\n666666\n' > "$u/$s"/dwFrameInterval
done
mkdir $f/streaming/header/h $f/control/header/h
ln -s $u $f/streaming/header/h/yuyv
for speed in fs hs ss; do
	ln -s $f/streaming/header/h $f/streaming/class/$speed/h
done
ln -s $f/control/header/h $f/control/class/fs/h
ln -s $f/control/header/h $f/control/class/ss/h
echo 1024 > $f/streaming_maxpacket
ln -s $f $g/configs/c.1/uvc.0
echo usbip-vudc.0 > $g/UDC

# node DRIVER CAPABILITY: the node of that driver whose device
# capabilities include CAPABILITY ("Video Output", "Video Capture",
# "Metadata Capture").
node() {
	for dev in /dev/video*; do
		v4l2-ctl -d "$dev" -D 2>/dev/null | awk -v drv="$1" -v cap="$2" '
			/Driver name/ { ok = $NF == drv }
			/Device Caps/ { caps = 1; next }
			caps && /^\t\t/ { sub(/^\t\t/, ""); if (ok && $0 == cap) found = 1 }
			caps && !/^\t\t/ { caps = 0 }
			END { exit !found }' && { echo "$dev"; return 0; }
	done
	return 1
}

# The gadget's node is made as the UDC binds it, the camera's once the
# responder has joined the two controllers and the host's hub has
# enumerated the device for uvcvideo to bind to: each waited for, the
# suite failing with what the kernel and the responder said if it never
# comes.
gadget_node() {
	gadget=$(node g_uvc "Video Output")
}
camera_nodes() {
	V=$(node uvcvideo "Video Capture") && M=$(node uvcvideo "Metadata Capture")
}
appear "the gadget's video output node appears" gadget_node
saw_also=$log
uvc_responder -d "$gadget" -s "$(echo "$sizes" | tr ' ' ,)" > $log 2>&1 &
responder=$!
trap 'kill $responder 2>/dev/null' EXIT
appear "uvcvideo binds to the camera" camera_nodes
result "uvcvideo binds to the camera: capture $V, metadata $M" yes

# usb NAME REQUESTS: the requests the camera received since the last
# mark, one per line (backslash escapes as printf takes them), are
# REQUESTS; marks again.
mark=$(wc -l < $log)
usb() {
	printf '%b' "$2" > /tmp/want.usb
	tail -n +$((mark + 1)) $log > /tmp/got.usb
	mark=$(wc -l < $log)
	diff /tmp/want.usb /tmp/got.usb > /tmp/why 2>&1 && ok=yes || ok=no
	result "$1: the camera received what uvcvideo asks on each try and set" "$ok" /tmp/why
}
# What uvcvideo asks of the camera for one try or set of a frame size
# (with backslash escapes, as usb takes them).
probe() {
	printf '%s' "SET_CUR probe $1\\nGET_MIN probe 640x480\\nGET_MAX probe 160x120\\nSET_CUR probe $1\\nGET_CUR probe $1\\n"
}
# v4l2-ctl's own requests are not the tool's.
witness_uvc() {
	witness "$@"
	mark=$(wc -l < $log)
}

yuyv='Type=1, Fmt=V4L2_PIX_FMT_YUYV'
fmt_640="$yuyv, 640x480, Bpl=1280, Size=614400"
fmt_320="$yuyv, 320x240, Bpl=640, Size=153600"
fmt_160="$yuyv, 160x120, Bpl=320, Size=38400"
einval=$(libc_texts strerror 22)

# Frame sizes: only those the camera lists, the nearest by area.
expect "camsize -w 320 -h 240: a listed size" 0 \
    "$fmt_640\nTry w=320x240\n $fmt_320\nGot $fmt_320\n" "" \
    camsize -d "$V" -w 320 -h 240
usb "camsize -w 320 -h 240" "$(probe 320x240)$(probe 320x240)"
witness_uvc "camsize -w 320 -h 240" "$V"
expect "camsize -w 400 -h 300: between listed sizes, refused" 3 \
    "$fmt_320\nTry w=400x300\n $fmt_320\n" "Can only set width=320, not 400\n" \
    camsize -d "$V" -w 400 -h 300
usb "camsize -w 400 -h 300" "$(probe 320x240)"
witness_uvc "camsize -w 400 -h 300" "$V"
expect "camsize -w 641: a width the camera does not have" 3 \
    "$fmt_320\nTry w=641x240\n $fmt_320\n" "Can only set width=320, not 641\n" \
    camsize -d "$V" -w 641
usb "camsize -w 641" "$(probe 320x240)"
witness_uvc "camsize -w 641" "$V"
expect "camsize -w 160: the height follows the width's frame" 0 \
    "$fmt_320\nTry w=160x240\n $fmt_160\nGot $fmt_160\n" "" \
    camsize -d "$V" -w 160
usb "camsize -w 160" "$(probe 160x120)$(probe 160x120)"
witness_uvc "camsize -w 160" "$V"
expect "camsize -w 640 -h 500: the height the camera has" 0 \
    "$fmt_160\nTry w=640x500\n $fmt_640\nGot $fmt_640\n" "" \
    camsize -d "$V" -w 640 -h 500
usb "camsize -w 640 -h 500" "$(probe 640x480)$(probe 640x480)"
witness_uvc "camsize -w 640 -h 500" "$V"

# No cropping: uvcvideo has the crop bounds only, which no tool asks for.
expect "camwindow: the crop query fails" 2 \
    "Initial Status\n\tFMT: $fmt_640\n" "ioctl get crop: $einval\n" \
    camwindow -d "$V" -c
usb "camwindow" ""
witness_uvc "camwindow" "$V"
expect "camwindow -l 16: no crop is sent" 2 \
    "Initial Status\n\tFMT: $fmt_640\n" "ioctl get crop: $einval\n" \
    camwindow -d "$V" -l 16
usb "camwindow -l 16" ""

# The private modes, scan and settings are not uvcvideo's.
expect "camsize -H 1: no private height mode" 2 "" "ioctl Height: $einval\n" \
    camsize -d "$V" -H 1
expect "camsize -f 2: no private frame-rate mode" 2 "" "ioctl fps: $einval\n" \
    camsize -d "$V" -f 2
expect "camsize -s: no scan query" 2 "" "ioctl scan: $notty\n" \
    camsize -d "$V" -s
expect "camconfig -r -s: no settings record" 2 "" "ioctl setttings: $notty\n" \
    camconfig -d "$V" -r -s
usb "the private requests" ""

# The camera's metadata node has no video format.
expect "metadata node: camsize" 2 "" "ioctl get format: $einval\n" \
    camsize -d "$M" -w 320
expect "metadata node: camwindow" 2 "Initial Status\n" \
    "ioctl get format: $einval\n" camwindow -d "$M" -c
usb "the metadata node" ""

# The driver's answers to the probe, as camsim --uvc gives them; and with
# the frame sizes tried, uvcvideo's choice among them.  Those beyond 65535
# tell sides held in 16 bits (320x65536 gives 160x120) from sides held in
# 32 bits (160x4294967294 would give 640x480) and in 64 (both 320x240).
parity "uvcvideo answers as camsim --uvc" "$V" /parity/uvc.txt \
    400x300 641x240 480x360 1x1 8192x8192 4294967294x480 \
    320x65536 160x4294967294 320x65776

kill $responder
wait $responder 2>/dev/null
echo "1..$n"
[ "$failed" = 0 ]
