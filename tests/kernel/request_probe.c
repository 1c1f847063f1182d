/* SPDX-License-Identifier: ISC */
/* request_probe: send a device the requests whose answers a tool can see,
 * with records no tool sends, and print one line per case: its name, then
 * "ok" and what came back, or the errno's name.  The same cases run
 * against camsim and against a kernel driver, so their answers can be
 * compared line by line.
 *   request_probe DEVICE [WxH...]
 * Each size given is tried too, to show which frame size the driver
 * chooses for it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/videodev2.h>

// Crops outside the bounds, unaligned, too small; on a 720x576 input.
static const struct {
	const char *name;
	int l, t;
	unsigned w, h;
} crops[] = {
	{ "crop-unaligned", 17, 9, 321, 201 },
	{ "crop-above-left", -3, -5, 100, 100 },
	{ "crop-below", 0, 1000, 100, 100 },
	{ "crop-empty", 0, 0, 0, 0 },
	{ "crop-tiny", 1, 1, 15, 15 },
	{ "crop-huge", 0, 0, 4000, 4000 },
};

// Line lengths asked for at 640x480: none, too short, padded, huge.
static const struct {
	const char *name;
	unsigned bpl;
} lines[] = {
	{ "try-bpl-0", 0 },
	{ "try-bpl-700", 700 },
	{ "try-bpl-2000", 2000 },
	{ "try-bpl-100000", 100000 },
};

static int fd;

static int
req(const char *name, unsigned long cmd, void *arg)
{
	if (ioctl(fd, cmd, arg) == 0)
		return 1;
	printf("%s %s\n", name, strerrorname_np(errno));
	return 0;
}

int
main(int argc, char *argv[])
{
	struct v4l2_control ctrl;
	struct v4l2_format f;
	struct v4l2_crop c;
	int x = 0;

	if (argc < 2 || (fd = open(argv[1], O_RDONLY)) < 0) {
		fprintf(stderr, "usage: request_probe DEVICE [WxH...]\n");
		return 1;
	}

	req("unknown-request", _IOR('Z', 0xE0, int), &x);
	memset(&ctrl, 0, sizeof(ctrl));
	ctrl.id = V4L2_CID_USER_BASE + 0x7ff;
	req("unknown-control", VIDIOC_S_CTRL, &ctrl);
	memset(&f, 0, sizeof(f));
	f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
	req("g-fmt-output", VIDIOC_G_FMT, &f);
	req("try-fmt-output", VIDIOC_TRY_FMT, &f);
	memset(&c, 0, sizeof(c));
	c.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
	req("g-crop-output", VIDIOC_G_CROP, &c);
	req("s-crop-output", VIDIOC_S_CROP, &c);

	for (size_t i = 0; i < sizeof(crops) / sizeof(crops[0]); i++) {
		memset(&c, 0, sizeof(c));
		c.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		c.c.left = crops[i].l;
		c.c.top = crops[i].t;
		c.c.width = crops[i].w;
		c.c.height = crops[i].h;
		if (!req(crops[i].name, VIDIOC_S_CROP, &c))
			continue;
		memset(&c, 0, sizeof(c));
		c.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (req(crops[i].name, VIDIOC_G_CROP, &c))
			printf("%s ok %d,%d %ux%u\n", crops[i].name, c.c.left,
			    c.c.top, c.c.width, c.c.height);
	}
	for (size_t i = 0; i < sizeof(lines) / sizeof(lines[0]); i++) {
		memset(&f, 0, sizeof(f));
		f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (!req(lines[i].name, VIDIOC_G_FMT, &f))
			continue;
		f.fmt.pix.width = 640;
		f.fmt.pix.height = 480;
		f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
		f.fmt.pix.bytesperline = lines[i].bpl;
		if (req(lines[i].name, VIDIOC_TRY_FMT, &f))
			printf("%s ok %ux%u bpl=%u size=%u\n", lines[i].name,
			    f.fmt.pix.width, f.fmt.pix.height,
			    f.fmt.pix.bytesperline, f.fmt.pix.sizeimage);
	}
	for (int i = 2; i < argc; i++) {
		char name[64];
		char *end;
		unsigned long w = strtoul(argv[i], &end, 10);
		unsigned long h = *end == 'x' ? strtoul(end + 1, NULL, 10) : 0;

		snprintf(name, sizeof(name), "try-%s", argv[i]);
		memset(&f, 0, sizeof(f));
		f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (!req(name, VIDIOC_G_FMT, &f))
			continue;
		f.fmt.pix.width = (unsigned)w;
		f.fmt.pix.height = (unsigned)h;
		f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
		f.fmt.pix.bytesperline = 0;
		if (req(name, VIDIOC_TRY_FMT, &f))
			printf("%s ok %ux%u bpl=%u size=%u\n", name,
			    f.fmt.pix.width, f.fmt.pix.height,
			    f.fmt.pix.bytesperline, f.fmt.pix.sizeimage);
	}
	return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
