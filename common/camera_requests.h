// SPDX-License-Identifier: ISC
// Requests and records exchanged with the camera driver.
//
// The standard V4L2 requests and records come from the kernel header; the
// driver's private requests are defined here.  The static_asserts pin every
// number and layout the driver relies on, so a header or ABI change breaks
// the build instead of the camera.
#ifndef CAMERA_REQUESTS_H
#define CAMERA_REQUESTS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <linux/videodev2.h>

// Private controls, set with VIDIOC_S_CTRL.
constexpr uint32_t CID_FPS_MODE = V4L2_CID_PRIVATE_BASE + 0;
constexpr uint32_t CID_HEIGHT_MODE = V4L2_CID_PRIVATE_BASE + 1;

// Two 16-bit words in host byte order.
struct settings_arg {
	uint16_t rwi_value;
	uint16_t sp_value;
};

// IOCTL_SCAN: the driver writes the scan height, a signed 16-bit value.
#define IOCTL_SCAN _IOR('Z', 0xE4, int16_t)
// IOCTL_SETTINGS: the driver reads a settings_arg and writes nothing back.
#define IOCTL_SETTINGS _IOW('Z', 0xE9, struct settings_arg)

// The format record holds a union with pointers: 8-byte aligned on 64-bit
// targets, 4-byte on 32-bit ones (armel, armhf, mipsel, i386), where the
// record is 204 bytes and its requests have other numbers.  A 64-bit
// kernel's compat layer takes the 32-bit numbers from a 32-bit program.
#if __SIZEOF_POINTER__ == 8
static_assert(VIDIOC_G_FMT == 0xC0D05604u);
static_assert(VIDIOC_TRY_FMT == 0xC0D05640u);
static_assert(VIDIOC_S_FMT == 0xC0D05605u);
static_assert(sizeof(struct v4l2_format) == 208);
static_assert(offsetof(struct v4l2_format, fmt.pix) == 8);
#elif __SIZEOF_POINTER__ == 4
static_assert(VIDIOC_G_FMT == 0xC0CC5604u);
static_assert(VIDIOC_TRY_FMT == 0xC0CC5640u);
static_assert(VIDIOC_S_FMT == 0xC0CC5605u);
static_assert(sizeof(struct v4l2_format) == 204);
static_assert(offsetof(struct v4l2_format, fmt.pix) == 4);
#else
#error "a target whose pointers are neither 4 nor 8 bytes"
#endif
static_assert(VIDIOC_S_CTRL == 0xC008561Cu);
static_assert(VIDIOC_G_CROP == 0xC014563Bu);
// The direction of a request that only reads or only writes: MIPS has
// three bits for it from bit 29, read 2 and write 4, where the others
// have two from bit 30, read 2 and write 1.  Read and write together is
// 0xC0000000 on both.
#if defined(__mips__)
static_assert(VIDIOC_S_CROP == 0x8014563Cu);
static_assert(IOCTL_SCAN == 0x40025AE4u);
static_assert(IOCTL_SETTINGS == 0x80045AE9u);
#else
static_assert(VIDIOC_S_CROP == 0x4014563Cu);
static_assert(IOCTL_SCAN == 0x80025AE4u);
static_assert(IOCTL_SETTINGS == 0x40045AE9u);
#endif

static_assert(V4L2_BUF_TYPE_VIDEO_CAPTURE == 1);
static_assert(CID_FPS_MODE == 0x08000000u);
static_assert(CID_HEIGHT_MODE == 0x08000001u);

static_assert(offsetof(struct v4l2_format, type) == 0);
static_assert(sizeof(struct v4l2_pix_format) >= 32);
static_assert(offsetof(struct v4l2_pix_format, width) == 0);
static_assert(offsetof(struct v4l2_pix_format, height) == 4);
static_assert(offsetof(struct v4l2_pix_format, pixelformat) == 8);
static_assert(offsetof(struct v4l2_pix_format, field) == 12);
static_assert(offsetof(struct v4l2_pix_format, bytesperline) == 16);
static_assert(offsetof(struct v4l2_pix_format, sizeimage) == 20);
static_assert(offsetof(struct v4l2_pix_format, colorspace) == 24);
static_assert(offsetof(struct v4l2_pix_format, priv) == 28);

static_assert(sizeof(struct v4l2_crop) == 20);
static_assert(offsetof(struct v4l2_crop, type) == 0);
static_assert(offsetof(struct v4l2_crop, c) == 4);
static_assert(offsetof(struct v4l2_rect, left) == 0);
static_assert(offsetof(struct v4l2_rect, top) == 4);
static_assert(offsetof(struct v4l2_rect, width) == 8);
static_assert(offsetof(struct v4l2_rect, height) == 12);

static_assert(sizeof(struct v4l2_control) == 8);
static_assert(offsetof(struct v4l2_control, id) == 0);
static_assert(offsetof(struct v4l2_control, value) == 4);

static_assert(sizeof(struct settings_arg) == 4);
static_assert(offsetof(struct settings_arg, rwi_value) == 0);
static_assert(offsetof(struct settings_arg, sp_value) == 2);

#endif
