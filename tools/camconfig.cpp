// SPDX-License-Identifier: ISC
// camconfig: send the driver's private two-word settings record.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "camera_requests.h"
#include "cli.h"

static int fd;
static int result;

int
main(int argc, char *argv[])
{
	const char *device_path = "/dev/video";
	uint32_t rwi_value = 0, sp_value = 0;
	struct settings_arg arg_settings;
	int c;

	// A bare command stops here, so sending the all-zero record takes at least one argument, such
	// as -c.
	if (argc == 1) {
		fprintf(stderr, "Usage: %s [-d device] [-c] [-r | -w | -i] "
		    "[-s | -p]\n", argv[0]);
		exit(1);
	}
	while ((c = nextopt(argc, argv, "-rwispcd:")) != -1) {
		switch (c) {
		// The r, w and i cases assign the same word instead of combining bits, so the last one
		// given wins: "-r -i" sends 8, not 9.
		case 'r':
			rwi_value = 1;
			break;
		case 'w':
			rwi_value = 2;
			break;
		case 'i':
			rwi_value = 8;
			break;
		// The second word is chosen separately from the first, again by the last option: "-r -s
		// -p" sends 1 and 0x400.
		case 's':
			sp_value = 0x800;
			break;
		case 'p':
			sp_value = 0x400;
			break;
		case 'c':
			break;
		case 'd':
			device_path = optarg;
			break;
		default:
			fprintf(stderr, "Usage: %s [-c] [-d device]  [-r] [-w] "
			    "[-i] [-s] [-p]\n", argv[0]);
			exit(1);
		}
	}

	if ((fd = open(device_path, O_RDONLY)) == -1)
		die("open");

	// Sent even with no option given: both words are then 0.
	arg_settings.rwi_value = (uint16_t)rwi_value;
	arg_settings.sp_value = (uint16_t)sp_value;
	result = ioctl(fd, IOCTL_SETTINGS, &arg_settings);
	if (result != 0)
		die("ioctl setttings");
	return 0;
}
