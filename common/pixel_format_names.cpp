// SPDX-License-Identifier: ISC
#include "pixel_format_names.h"

#include <linux/videodev2.h>

// The display names are not all the macro names: GREY shows as "GRAY",
// and RGGB carries no bit depth.
static const struct {
	uint32_t code;
	const char *name;
} formats[] = {
	{ V4L2_PIX_FMT_BGR24, "V4L2_PIX_FMT_BGR24" },
	{ V4L2_PIX_FMT_RGB24, "V4L2_PIX_FMT_RGB24" },
	{ V4L2_PIX_FMT_YUYV, "V4L2_PIX_FMT_YUYV" },
	{ V4L2_PIX_FMT_YUV420, "V4L2_PIX_FMT_YUV420" },
	{ V4L2_PIX_FMT_GREY, "V4L2_PIX_FMT_GRAY" },
	{ V4L2_PIX_FMT_Y16, "V4L2_PIX_FMT_Y16" },
	{ V4L2_PIX_FMT_SRGGB8, "V4L2_PIX_FMT_SRGGB" },
};

static_assert(V4L2_PIX_FMT_BGR24 == 0x33524742u);
static_assert(V4L2_PIX_FMT_RGB24 == 0x33424752u);
static_assert(V4L2_PIX_FMT_YUYV == 0x56595559u);
static_assert(V4L2_PIX_FMT_YUV420 == 0x32315559u);
static_assert(V4L2_PIX_FMT_GREY == 0x59455247u);
static_assert(V4L2_PIX_FMT_Y16 == 0x20363159u);
static_assert(V4L2_PIX_FMT_SRGGB8 == 0x42474752u);

const char *
strformat(uint32_t code)
{
	for (const auto &f : formats)
		if (f.code == code)
			return f.name;
	return "Unknown";
}
