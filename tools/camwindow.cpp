// SPDX-License-Identifier: ISC
// camwindow: report the capture format and crop rectangle, and move or
// resize the crop.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camera_requests.h"
#include "cli.h"
#include "pixel_format_names.h"

static int fd;
static struct v4l2_format arg_fmt;
static struct v4l2_crop arg_crop;
static int result;

static void
usage(const char *prog)
{
	fprintf(stderr, "Usage: %s [-c] [-d device] [-l left] [-t top] "
	    "[-h height] [-w width]\n", prog);
	exit(1);
}

// Print one labelled report; arg_fmt and arg_crop then hold the device's
// current format and crop.
static void
getStatus(const char *label)
{
	puts(label);

	memset(&arg_fmt, 0, sizeof(arg_fmt));
	arg_fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	arg_fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
	result = ioctl(fd, VIDIOC_G_FMT, &arg_fmt);
	if (result != 0)
		die("ioctl get format");
	printf("\tFMT: Type=%d, Fmt=%s, %dx%d, Bpl=%d, Size=%d\n",
	    (int)arg_fmt.type, strformat(arg_fmt.fmt.pix.pixelformat),
	    (int)arg_fmt.fmt.pix.width, (int)arg_fmt.fmt.pix.height,
	    (int)arg_fmt.fmt.pix.bytesperline, (int)arg_fmt.fmt.pix.sizeimage);

	memset(&arg_crop, 0, sizeof(arg_crop));
	arg_crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	result = ioctl(fd, VIDIOC_G_CROP, &arg_crop);
	if (result != 0)
		die("ioctl get crop");
	printf("\tCROP: Type=%d, left=%d, top=%d, size=%dx%d\n",
	    (int)arg_crop.type, arg_crop.c.left, arg_crop.c.top,
	    (int)arg_crop.c.width, (int)arg_crop.c.height);
}

int
main(int argc, char *argv[])
{
	const char *device_path = "/dev/video";
	int left = -1, top = -1, width = -1, height = -1;
	bool crop_changed = false;
	int c;

	if (argc == 1)
		usage(argv[0]);
	while ((c = nextopt(argc, argv, "-d:t:l:h:w:c")) != -1) {
		switch (c) {
		case 'c':
			break;
		case 'd':
			device_path = optarg;
			break;
		case 'l':
			left = getnum(optarg);
			crop_changed = true;
			break;
		case 't':
			top = getnum(optarg);
			crop_changed = true;
			break;
		case 'w':
			width = getnum(optarg);
			crop_changed = true;
			break;
		case 'h':
			height = getnum(optarg);
			crop_changed = true;
			break;
		default:
			usage(argv[0]);
		}
	}

	if ((fd = open(device_path, O_RDONLY)) == -1)
		die("open");

	getStatus("Initial Status");
	if (!crop_changed)
		done();

	// Start from the crop just queried: sides not given (or negative)
	// are sent back as the driver reported them.
	if (left >= 0)
		arg_crop.c.left = left;
	if (top >= 0)
		arg_crop.c.top = top;
	if (width >= 0)
		arg_crop.c.width = width;
	if (height >= 0)
		arg_crop.c.height = height;
	result = ioctl(fd, VIDIOC_S_CROP, &arg_crop);
	if (result != 0)
		die("ioctl set crop");

	getStatus("Final Status");
	done();
}
