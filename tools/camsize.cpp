// SPDX-License-Identifier: ISC
// camsize: set the camera's height and frame-rate modes, read its scan
// height, and negotiate a new capture frame size.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camera_requests.h"
#include "cli.h"
#include "pixel_format_names.h"

static void
usage(const char *prog)
{
	fprintf(stderr, "Usage: %s [-s] [-f fpsmode=0|1|2] [-d device] "
	    "[-h height] [-w width] [-H heightmode=0|1|2]\n", prog);
	exit(1);
}

static void
setmode(int fd, uint32_t id, int value, const char *label)
{
	struct v4l2_control arg_ctrl;

	memset(&arg_ctrl, 0, sizeof(arg_ctrl));
	arg_ctrl.id = id;
	arg_ctrl.value = value;
	if (ioctl(fd, VIDIOC_S_CTRL, &arg_ctrl) != 0)
		die(label);
}

static void
printfmt(const char *prefix, const struct v4l2_format *f)
{
	printf("%sType=%d, Fmt=%s, %dx%d, Bpl=%d, Size=%d\n", prefix,
	    (int)f->type, strformat(f->fmt.pix.pixelformat),
	    (int)f->fmt.pix.width, (int)f->fmt.pix.height,
	    (int)f->fmt.pix.bytesperline, (int)f->fmt.pix.sizeimage);
}

// The driver would not take the width: the message comes after the report
// lines, and a report that could not be written is told too.  The status
// stays 3 either way, for the scripts that test for it.
[[noreturn]] static void
refused(const char *verb, const struct v4l2_format *f, int width)
{
	bool lost = fflush(stdout) != 0 || ferror(stdout);
	int saved = errno;

	fprintf(stderr, "%s width=%d, not %d\n", verb, (int)f->fmt.pix.width,
	    width);
	if (lost) {
		errno = saved != 0 ? saved : EIO;
		perror("write");
	}
	exit(3);
}

// Get, try and set a new frame size, keeping the current pixel format.
// Only the width is checked: a driver may round the height as it likes.
[[noreturn]] static void
negotiate(int fd, int width, int height)
{
	struct v4l2_format arg_fmt;

	memset(&arg_fmt, 0, sizeof(arg_fmt));
	arg_fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	arg_fmt.fmt.pix.width = width;
	arg_fmt.fmt.pix.height = height;
	arg_fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
	if (ioctl(fd, VIDIOC_G_FMT, &arg_fmt) != 0)
		die("ioctl get format");
	printfmt("", &arg_fmt);

	// Only exactly -1 means "keep"; other negative sizes go out as given.
	// A kept side goes back to the driver with the bits it came with.
	if (width == -1)
		width = (int)arg_fmt.fmt.pix.width;
	if (height == -1)
		height = (int)arg_fmt.fmt.pix.height;

	// A driver may honour a line length longer than the minimum, so the
	// old width's one would pad every line of a smaller frame: let the
	// driver fill it in for the new width.
	arg_fmt.fmt.pix.width = width;
	arg_fmt.fmt.pix.height = height;
	arg_fmt.fmt.pix.bytesperline = 0;
	if (ioctl(fd, VIDIOC_TRY_FMT, &arg_fmt) != 0)
		die("ioctl try format");
	printf("Try w=%dx%d\n", width, height);
	printfmt(" ", &arg_fmt);
	if (arg_fmt.fmt.pix.width != (uint32_t)width)
		refused("Can only set", &arg_fmt, width);

	// Ask for the requested height again, not the one the try rounded to.
	arg_fmt.fmt.pix.width = width;
	arg_fmt.fmt.pix.height = height;
	if (ioctl(fd, VIDIOC_S_FMT, &arg_fmt) != 0)
		die("ioctl set format");
	if (arg_fmt.fmt.pix.width != (uint32_t)width)
		refused("Have set", &arg_fmt, width);
	printfmt("Got ", &arg_fmt);
	done();
}

int
main(int argc, char *argv[])
{
	const char *device_path = "/dev/video";
	int width = -1, height = -1, heightmode = -1, fpsmode = -1;
	bool scan = false;
	int fd, c;

	if (argc == 1) {
		fprintf(stderr, "Usage: %s [-s (for scan)] [-f pfs] "
		    "[-d device] [-h height] [-w width]\n", argv[0]);
		exit(1);
	}
	while ((c = nextopt(argc, argv, "-sd:f:H:h:w:")) != -1) {
		switch (c) {
		case 's':
			scan = true;
			break;
		case 'd':
			device_path = optarg;
			break;
		case 'f':
			fpsmode = getnum(optarg);
			break;
		case 'H':
			heightmode = getnum(optarg);
			break;
		case 'h':
			height = getnum(optarg);
			break;
		case 'w':
			width = getnum(optarg);
			break;
		default:
			usage(argv[0]);
		}
	}

	if ((fd = open(device_path, O_RDONLY)) == -1)
		die("open");

	// The height mode goes first: the frame-rate modes a driver offers
	// may depend on it.
	if (heightmode >= 0)
		setmode(fd, CID_HEIGHT_MODE, heightmode, "ioctl Height");
	if (fpsmode >= 0)
		setmode(fd, CID_FPS_MODE, fpsmode, "ioctl fps");

	if (scan) {
		int16_t scan_height = 0;

		if (ioctl(fd, IOCTL_SCAN, &scan_height) != 0)
			die("ioctl scan");
		printf("scan height=%d\n", scan_height);
	}

	if (width < 0 && height < 0)
		done();
	negotiate(fd, width, height);
}
