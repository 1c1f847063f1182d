/* SPDX-License-Identifier: ISC */
/* The floor for the benchmark: a plain C program making the same requests
 * and printing the same lines as one tool run, and nothing else.
 * It reads the same command line with getopt, but checks nothing.
 *   minimal config -d DEV -r -s
 *   minimal modes -d DEV -s -H 1 -f 2
 *   minimal size -d DEV -w 320 -h 240 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/videodev2.h>

static void
report(const char *prefix, const struct v4l2_format *f)
{
	printf("%sType=%d, Fmt=%s, %dx%d, Bpl=%d, Size=%d\n", prefix,
	    (int)f->type, "V4L2_PIX_FMT_YUYV", (int)f->fmt.pix.width,
	    (int)f->fmt.pix.height, (int)f->fmt.pix.bytesperline,
	    (int)f->fmt.pix.sizeimage);
}

int
main(int argc, char *argv[])
{
	const char *dev = "/dev/video";
	int fd, c, num[128] = { 0 };

	if (argc < 2)
		return 1;
	while ((c = getopt(argc - 1, argv + 1, "-sd:f:H:h:w:rip")) != -1)
		if (c == 'd')
			dev = optarg;
		else if (c > 0 && c < 128 && optarg)
			num[c] = atoi(optarg);
	if ((fd = open(dev, O_RDONLY)) < 0)
		return 2;
	if (strcmp(argv[1], "config") == 0) {
		uint16_t words[2] = { 1, 0x800 };
		return ioctl(fd, _IOW('Z', 0xE9, uint32_t), words) ? 2 : 0;
	}
	if (strcmp(argv[1], "modes") == 0) {
		struct v4l2_control c = { 0x08000001, num['H'] };
		int16_t scan;
		if (ioctl(fd, VIDIOC_S_CTRL, &c))
			return 2;
		c.id = 0x08000000;
		c.value = num['f'];
		if (ioctl(fd, VIDIOC_S_CTRL, &c) ||
		    ioctl(fd, _IOR('Z', 0xE4, int16_t), &scan))
			return 2;
		printf("scan height=%d\n", scan);
		return fflush(stdout) ? 2 : 0;
	}
	struct v4l2_format f;
	memset(&f, 0, sizeof(f));
	f.type = 1;
	if (ioctl(fd, VIDIOC_G_FMT, &f))
		return 2;
	report("", &f);
	f.fmt.pix.width = num['w'];
	f.fmt.pix.height = num['h'];
	f.fmt.pix.bytesperline = 0;
	if (ioctl(fd, VIDIOC_TRY_FMT, &f))
		return 2;
	printf("Try w=%dx%d\n", num['w'], num['h']);
	report(" ", &f);
	f.fmt.pix.width = num['w'];
	f.fmt.pix.height = num['h'];
	if (ioctl(fd, VIDIOC_S_FMT, &f))
		return 2;
	report("Got ", &f);
	return fflush(stdout) ? 2 : 0;
}
