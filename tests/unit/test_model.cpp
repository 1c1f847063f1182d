// SPDX-License-Identifier: ISC
// The simulated driver's model and camsim's command line, without a mount.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <gtest/gtest.h>

#include "camera_model.h"
#include "camera_requests.h"
#include "names.h"
#include "options.h"

static struct v4l2_format
pixfmt(uint32_t w, uint32_t h, uint32_t code = V4L2_PIX_FMT_YUYV)
{
	struct v4l2_format f;

	memset(&f, 0, sizeof(f));
	f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	f.fmt.pix.width = w;
	f.fmt.pix.height = h;
	f.fmt.pix.pixelformat = code;
	return f;
}

static struct v4l2_crop
crop(int32_t l, int32_t t, uint32_t w, uint32_t h)
{
	struct v4l2_crop c;

	memset(&c, 0, sizeof(c));
	c.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	c.c = { l, t, w, h };
	return c;
}

static CameraConfig
config(std::vector<const char *> args)
{
	SimOptions opts;
	std::string error;

	args.insert(args.begin(), "camsim");
	args.push_back("/mnt");
	EXPECT_TRUE(parse_options((int)args.size(), args.data(), &opts, &error))
	    << error;
	return opts.camera;
}

TEST(Model, TryAndSetSnapToNearestSizeAndFillTheRecord)
{
	Camera cam(default_config());
	static const struct {
		uint32_t w, h, code;
		uint32_t want_w, want_h, want_code, bpl, size;
	} table[] = {
		{ 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV, 1280, 614400 },
		{ 641, 479, V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV, 1280, 614400 },
		{ 330, 250, V4L2_PIX_FMT_GREY, 320, 240, V4L2_PIX_FMT_GREY, 320, 76800 },
		{ 0, 0, V4L2_PIX_FMT_RGB24, 160, 120, V4L2_PIX_FMT_RGB24, 480, 57600 },
		{ 0xfffffffe, 480, V4L2_PIX_FMT_YUV420, 640, 480, V4L2_PIX_FMT_YUV420, 640, 460800 },
		{ 176, 144, V4L2_PIX_FMT_UYVY, 176, 144, V4L2_PIX_FMT_YUYV, 352, 50688 },
	};
	for (const auto &t : table) {
		struct v4l2_format f = pixfmt(t.w, t.h, t.code);
		f.fmt.pix.priv = 99;
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		EXPECT_EQ(f.fmt.pix.width, t.want_w) << t.w;
		EXPECT_EQ(f.fmt.pix.height, t.want_h) << t.h;
		EXPECT_EQ(f.fmt.pix.pixelformat, t.want_code);
		EXPECT_EQ(f.fmt.pix.field, (uint32_t)V4L2_FIELD_NONE);
		EXPECT_EQ(f.fmt.pix.bytesperline, t.bpl);
		EXPECT_EQ(f.fmt.pix.sizeimage, t.size);
		EXPECT_EQ(f.fmt.pix.colorspace, (uint32_t)V4L2_COLORSPACE_SRGB);
		EXPECT_EQ(f.fmt.pix.priv, 0u);
	}
}

// Equally near sizes (by the sum of the distances in each direction): the
// first listed wins, whichever it is.
TEST(Model, SnapTiesGoToTheFirstListedSize)
{
	static const struct {
		const char *sizes;
		uint32_t w, h, want_w, want_h;
	} table[] = {
		{ "100x100,120x80", 110, 90, 100, 100 },
		{ "120x80,100x100", 110, 90, 120, 80 },
		{ "200x100,100x200,150x150", 150, 150, 150, 150 },
		{ "200x100,100x200", 150, 150, 200, 100 },
	};
	for (const auto &t : table) {
		Camera cam(config({ "--sizes", t.sizes }));
		struct v4l2_format f = pixfmt(t.w, t.h);
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		EXPECT_EQ(f.fmt.pix.width, t.want_w) << t.sizes;
		EXPECT_EQ(f.fmt.pix.height, t.want_h) << t.sizes;
	}
}

// G_FMT fills in the whole record: nothing the client left in it stays.
TEST(Model, GetFormatClearsTheRestOfTheRecord)
{
	Camera cam(default_config());
	struct v4l2_format f;

	memset(&f, 0xa5, sizeof(f));
	f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	ASSERT_EQ(cam.ioctl(VIDIOC_G_FMT, &f), 0);
	EXPECT_EQ(f.fmt.pix.width, 640u);
	EXPECT_EQ(f.fmt.pix.priv, 0u);
	const unsigned char *rest = (const unsigned char *)&f.fmt.pix.priv + 4;
	const unsigned char *end = (const unsigned char *)&f + sizeof(f);
	for (const unsigned char *p = rest; p < end; p++)
		ASSERT_EQ(*p, 0) << "byte " << (p - (const unsigned char *)&f);
}

TEST(Model, TryChangesNothingAndSetApplies)
{
	Camera cam(default_config());
	struct v4l2_format f = pixfmt(320, 240, V4L2_PIX_FMT_GREY);

	ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
	struct v4l2_format g = pixfmt(0, 0);
	ASSERT_EQ(cam.ioctl(VIDIOC_G_FMT, &g), 0);
	EXPECT_EQ(g.fmt.pix.width, 640u);
	EXPECT_EQ(g.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);

	f = pixfmt(320, 240, V4L2_PIX_FMT_GREY);
	ASSERT_EQ(cam.ioctl(VIDIOC_S_FMT, &f), 0);
	g = pixfmt(0, 0);
	ASSERT_EQ(cam.ioctl(VIDIOC_G_FMT, &g), 0);
	EXPECT_EQ(g.fmt.pix.width, 320u);
	EXPECT_EQ(g.fmt.pix.height, 240u);
	EXPECT_EQ(g.fmt.pix.pixelformat, V4L2_PIX_FMT_GREY);
	EXPECT_EQ(g.fmt.pix.bytesperline, 320u);
}

TEST(Model, RequestedLineLengthIsKeptWithinLimits)
{
	Camera cam(default_config());
	static const struct {
		uint32_t code, bpl;
		uint32_t want_bpl, want_size;
	} table[] = {
		{ V4L2_PIX_FMT_YUYV, 0, 640, 153600 },		// the minimum
		{ V4L2_PIX_FMT_YUYV, 100, 640, 153600 },	// too short
		{ V4L2_PIX_FMT_YUYV, 700, 700, 168000 },	// padded lines
		{ V4L2_PIX_FMT_YUYV, 1u << 30, 32768, 7864320 },	// the limit
		{ V4L2_PIX_FMT_GREY, 2000, 2000, 480000 },
		// each format's minimum, its cap of 16384 pixels' worth, and
		// the image size that follows (YU12: and two quarter planes)
		{ V4L2_PIX_FMT_GREY, 0, 320, 76800 },
		{ V4L2_PIX_FMT_GREY, 1u << 30, 16384, 3932160 },
		{ V4L2_PIX_FMT_RGB24, 0, 960, 230400 },
		{ V4L2_PIX_FMT_RGB24, 1000, 1000, 240000 },
		{ V4L2_PIX_FMT_RGB24, 1u << 30, 49152, 11796480 },
		{ V4L2_PIX_FMT_BGR24, 0, 960, 230400 },
		{ V4L2_PIX_FMT_BGR24, 1u << 30, 49152, 11796480 },
		{ V4L2_PIX_FMT_YUV420, 0, 320, 115200 },
		{ V4L2_PIX_FMT_YUV420, 1u << 30, 16384, 5898240 },
		{ V4L2_PIX_FMT_YUV420, 400, 400, 144000 },
	};
	for (const auto &t : table) {
		for (unsigned cmd : { VIDIOC_TRY_FMT, VIDIOC_S_FMT }) {
			struct v4l2_format f = pixfmt(320, 240, t.code);

			f.fmt.pix.bytesperline = t.bpl;
			ASSERT_EQ(cam.ioctl(cmd, &f), 0);
			EXPECT_EQ(f.fmt.pix.bytesperline, t.want_bpl)
			    << fourcc_text(t.code) << " " << t.bpl;
			EXPECT_EQ(f.fmt.pix.sizeimage, t.want_size)
			    << fourcc_text(t.code) << " " << t.bpl;
		}
	}
	struct v4l2_format g = pixfmt(0, 0);
	ASSERT_EQ(cam.ioctl(VIDIOC_G_FMT, &g), 0);
	EXPECT_EQ(g.fmt.pix.bytesperline, 400u);	// the last set is kept
}

TEST(Model, WithoutCroppingCropRequestsAreEnodata)
{
	Camera cam(config({ "--no-crop" }));
	struct v4l2_crop c = crop(0, 0, 64, 64);

	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), -ENODATA);
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CROP, &c), -ENODATA);
	c.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;		// the type is checked first
	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), -EINVAL);
	EXPECT_NE(cam.log().find("VIDIOC_S_CROP type=1 left=0 top=0 width=64 "
	    "height=64\n"), std::string::npos);
}

TEST(Model, SetWidthDriverAppliesItsOwnWidth)
{
	Camera cam(config({ "--set-width", "320" }));
	struct v4l2_format f = pixfmt(640, 480);

	ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
	EXPECT_EQ(f.fmt.pix.width, 640u);
	f = pixfmt(640, 480);
	ASSERT_EQ(cam.ioctl(VIDIOC_S_FMT, &f), 0);
	EXPECT_EQ(f.fmt.pix.width, 320u);
	EXPECT_EQ(f.fmt.pix.bytesperline, 640u);
	// a line length asked for is kept at the applied width too
	f = pixfmt(640, 480);
	f.fmt.pix.bytesperline = 2000;
	ASSERT_EQ(cam.ioctl(VIDIOC_S_FMT, &f), 0);
	EXPECT_EQ(f.fmt.pix.width, 320u);
	EXPECT_EQ(f.fmt.pix.bytesperline, 2000u);
	EXPECT_EQ(f.fmt.pix.sizeimage, 2000u * 480);
}

TEST(Model, WrongBufferTypeIsEinvalAndUnknownRequestEnotty)
{
	Camera cam(default_config());
	struct v4l2_format f = pixfmt(640, 480);
	struct v4l2_crop c = crop(0, 0, 8, 8);

	f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
	c.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
	for (unsigned cmd : { VIDIOC_G_FMT, VIDIOC_TRY_FMT, VIDIOC_S_FMT })
		EXPECT_EQ(cam.ioctl(cmd, &f), -EINVAL);
	for (unsigned cmd : { VIDIOC_G_CROP, VIDIOC_S_CROP })
		EXPECT_EQ(cam.ioctl(cmd, &c), -EINVAL);

	char buf[256] = {};
	EXPECT_EQ(cam.ioctl(VIDIOC_QUERYCAP, buf), -ENOTTY);
	EXPECT_EQ(cam.ioctl(_IOR('Z', 0xE5, int16_t), buf), -ENOTTY);
	EXPECT_NE(cam.log().find("unknown cmd=0x80025ae5\n"), std::string::npos);
}

TEST(Model, ControlsStoreOnlyThePrivateIds)
{
	Camera cam(default_config());
	struct v4l2_control c = { CID_HEIGHT_MODE, 2 };

	EXPECT_EQ(cam.ioctl(VIDIOC_S_CTRL, &c), 0);
	c = { CID_FPS_MODE, -7 };
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CTRL, &c), 0);
	c = { V4L2_CID_BRIGHTNESS, 1 };
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CTRL, &c), -EINVAL);
	EXPECT_NE(cam.state().find("fps_mode=-7\nheight_mode=2\n"),
	    std::string::npos);
}

// Whatever is asked, the crop stays inside the bounds with its offsets and
// sides multiples of the alignment (within bounds that hold one).
TEST(Model, CropIsAlignedAndKeptInBounds)
{
	static const struct {
		std::vector<const char *> camera;
		struct v4l2_rect ask, got;
	} table[] = {
		{ { "--crop-align", "4" }, { 16, 8, 320, 240 }, { 16, 8, 320, 240 } },
		// to the nearest
		{ { "--crop-align", "4" }, { 17, 9, 321, 241 }, { 16, 8, 320, 240 } },
		// halves go up
		{ { "--crop-align", "4" }, { 3, 0, 322, 480 }, { 0, 0, 324, 480 } },
		// the least side
		{ { "--crop-align", "4" }, { 0, 0, 15, 480 }, { 0, 0, 16, 480 } },
		// left of bounds
		{ { "--crop-align", "4" }, { -40, -3, 100, 100 }, { 0, 0, 100, 100 } },
		// pushed back in
		{ { "--crop-align", "4" }, { 600, 0, 100, 480 }, { 540, 0, 100, 480 } },
		// width 2^32-1
		{ { "--crop-align", "4" }, { 0, 0, 0xffffffff, 0 }, { 0, 0, 640, 16 } },
		// an alignment that does not divide the least side: 18 is
		{ { "--crop-align", "3" }, { 10, 10, 100, 1 }, { 9, 9, 99, 18 } },
		// one larger than the least side
		{ { "--crop-align", "32" }, { 40, 70, 100, 1 }, { 32, 64, 96, 32 } },
		// bounds narrower and shorter than the least side
		{ { "--bounds", "0,0,10,12" }, { 0, 0, 1, 100 }, { 0, 0, 10, 12 } },
		// bounds that are no multiple of the alignment: the far edge
		// is the last aligned one inside
		{ { "--bounds", "0,0,645,482", "--crop-align", "4" },
		    { 600, 400, 100, 100 }, { 544, 380, 100, 100 } },
		{ { "--bounds", "0,0,645,482", "--crop-align", "4" },
		    { 0, 0, 1000, 1000 }, { 0, 0, 644, 480 } },
		// bounds with an offset, and a crop inside them
		{ { "--bounds", "5,3,100,100", "--crop-align", "4" },
		    { 10, 10, 20, 20 }, { 8, 8, 20, 20 } },
		{ { "--bounds", "5,3,100,100", "--crop-align", "4" },
		    { 0, 0, 200, 200 }, { 8, 4, 96, 96 } },
		{ { "--bounds", "5,3,100,100", "--crop-align", "4" },
		    { 100, 100, 16, 16 }, { 88, 84, 16, 16 } },
	};
	for (const auto &t : table) {
		CameraConfig config_used = config(t.camera);
		Camera cam(config_used);
		struct v4l2_crop c = crop(t.ask.left, t.ask.top, t.ask.width,
		    t.ask.height);
		ASSERT_EQ(cam.ioctl(VIDIOC_S_CROP, &c), 0);
		c = crop(0, 0, 0, 0);
		ASSERT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), 0);
		std::string what = std::string(t.camera.back()) + " " +
		    std::to_string(t.ask.left) + "," + std::to_string(t.ask.top);
		EXPECT_EQ(c.c.left, t.got.left) << what;
		EXPECT_EQ(c.c.top, t.got.top) << what;
		EXPECT_EQ(c.c.width, t.got.width) << what;
		EXPECT_EQ(c.c.height, t.got.height) << what;
		// inside the bounds and on the alignment
		const struct v4l2_rect &b = config_used.bounds;
		int64_t a = config_used.crop_align;
		EXPECT_GE(c.c.left, b.left) << what;
		EXPECT_GE(c.c.top, b.top) << what;
		EXPECT_LE(c.c.left + (int64_t)c.c.width, b.left + (int64_t)b.width) << what;
		EXPECT_LE(c.c.top + (int64_t)c.c.height, b.top + (int64_t)b.height) << what;
		EXPECT_EQ(c.c.left % a, 0) << what;
		EXPECT_EQ(c.c.top % a, 0) << what;
		EXPECT_EQ(c.c.width % a, 0u) << what;
		EXPECT_EQ(c.c.height % a, 0u) << what;
	}
}

TEST(Model, CropBoundsMayStartBelowZero)
{
	Camera cam(config({ "--bounds", "-16,-8,672,496" }));
	struct v4l2_crop c = crop(-100, -100, 64, 64);

	ASSERT_EQ(cam.ioctl(VIDIOC_S_CROP, &c), 0);
	c = crop(0, 0, 0, 0);
	ASSERT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), 0);
	EXPECT_EQ(c.c.left, -16);
	EXPECT_EQ(c.c.top, -8);
}

// As uvcvideo: the listed size whose area outside the overlap with the
// request is least, the first of equally near ones, the least line length;
// no private control, request or crop.
// Each format camsim can name has its V4L2 geometry; a compressed one has
// no line length; any other code is taken for 16 bits a pixel.
TEST(Model, EachFormatHasItsLineLengthAndImageSize)
{
	static const struct {
		uint32_t code, bpl, size;
	} table[] = {
		// at 320x240: the line (the luma plane's for planar YUV), the image
		{ V4L2_PIX_FMT_GREY, 320, 76800 },
		{ V4L2_PIX_FMT_SRGGB8, 320, 76800 },
		{ V4L2_PIX_FMT_SBGGR8, 320, 76800 },
		{ V4L2_PIX_FMT_SGBRG8, 320, 76800 },
		{ V4L2_PIX_FMT_SGRBG8, 320, 76800 },
		{ V4L2_PIX_FMT_YUV420, 320, 115200 },
		{ V4L2_PIX_FMT_YVU420, 320, 115200 },
		{ V4L2_PIX_FMT_NV12, 320, 115200 },
		{ V4L2_PIX_FMT_NV21, 320, 115200 },
		{ V4L2_PIX_FMT_M420, 320, 115200 },
		{ V4L2_PIX_FMT_YUYV, 640, 153600 },
		{ V4L2_PIX_FMT_UYVY, 640, 153600 },
		{ V4L2_PIX_FMT_YVYU, 640, 153600 },
		{ V4L2_PIX_FMT_VYUY, 640, 153600 },
		{ V4L2_PIX_FMT_RGB565, 640, 153600 },
		{ V4L2_PIX_FMT_RGB555, 640, 153600 },
		{ V4L2_PIX_FMT_Y16, 640, 153600 },
		{ V4L2_PIX_FMT_RGB24, 960, 230400 },
		{ V4L2_PIX_FMT_BGR24, 960, 230400 },
		{ V4L2_PIX_FMT_RGB32, 1280, 307200 },
		{ V4L2_PIX_FMT_BGR32, 1280, 307200 },
		{ V4L2_PIX_FMT_XRGB32, 1280, 307200 },
		{ V4L2_PIX_FMT_XBGR32, 1280, 307200 },
		{ V4L2_PIX_FMT_ARGB32, 1280, 307200 },
		{ V4L2_PIX_FMT_ABGR32, 1280, 307200 },
		// compressed: no line, the image of a YUYV frame
		{ V4L2_PIX_FMT_MJPEG, 0, 153600 },
		{ V4L2_PIX_FMT_JPEG, 0, 153600 },
		{ V4L2_PIX_FMT_H264, 0, 153600 },
		{ V4L2_PIX_FMT_HEVC, 0, 153600 },
		{ V4L2_PIX_FMT_MPEG, 0, 153600 },
		{ v4l2_fourcc('A', 'B', 'C', 'D'), 640, 153600 },	// unnamed
	};
	for (const auto &t : table) {
		CameraConfig c = default_config();
		c.formats = { t.code };
		Camera cam(c);
		struct v4l2_format f = pixfmt(320, 240, t.code);
		f.fmt.pix.bytesperline = t.bpl ? t.bpl + 64 : 2000;
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		// a longer line is kept, but a compressed format has none
		EXPECT_EQ(f.fmt.pix.bytesperline, t.bpl ? t.bpl + 64 : 0)
		    << fourcc_text(t.code);
		f = pixfmt(320, 240, t.code);
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		EXPECT_EQ(f.fmt.pix.bytesperline, t.bpl) << fourcc_text(t.code);
		EXPECT_EQ(f.fmt.pix.sizeimage, t.size) << fourcc_text(t.code);
	}
}

// uvcvideo always gives the least line, also at the width it applies.
TEST(Model, UvcSetWidthTakesTheLeastLine)
{
	Camera cam(config({ "--uvc", "--set-width", "320" }));
	struct v4l2_format f = pixfmt(640, 480);
	f.fmt.pix.bytesperline = 1280;
	ASSERT_EQ(cam.ioctl(VIDIOC_S_FMT, &f), 0);
	EXPECT_EQ(f.fmt.pix.width, 320u);
	EXPECT_EQ(f.fmt.pix.bytesperline, 640u);
	EXPECT_EQ(f.fmt.pix.sizeimage, 640u * 480);
}

TEST(Model, UvcChoosesBySizeAreaAndRefusesWhatUvcvideoLacks)
{
	Camera cam(config({ "--uvc", "--sizes", "200x100,100x200,640x480" }));
	static const struct {
		uint32_t w, h, want_w, want_h;
	} table[] = {
		{ 100, 100, 200, 100 },		// as near to both: the first
		{ 150, 150, 200, 100 },
		{ 100, 190, 100, 200 },
		{ 600, 400, 640, 480 },
		{ 1, 1, 200, 100 },
	};
	for (const auto &t : table) {
		struct v4l2_format f = pixfmt(t.w, t.h);
		f.fmt.pix.bytesperline = 2000;
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		EXPECT_EQ(f.fmt.pix.width, t.want_w) << t.w << "x" << t.h;
		EXPECT_EQ(f.fmt.pix.height, t.want_h) << t.w << "x" << t.h;
		EXPECT_EQ(f.fmt.pix.bytesperline, t.want_w * 2);
	}

	// uvcvideo holds the requested sides in 16 bits: each is taken
	// modulo 65536, and the areas compared in 32 bits
	static const struct {
		uint32_t w, h, want_w, want_h;
	} wide[] = {
		{ 200, 65536 + 100, 200, 100 },	// 200x100 exactly
		{ 65536 + 100, 200, 100, 200 },
		{ 640, 65536, 200, 100 },	// a height of 0: the least area
		{ 100, 0xfffffffe, 100, 200 },	// 100x65534; 640x480 in 32 bits
		// the sides' own edges: 65535 is the largest side, 131070 is
		// 65534 again, 131072 + 100 is 100
		{ 100, 65535, 100, 200 },
		{ 65535, 100, 200, 100 },
		{ 65535, 65535, 640, 480 },
		{ 131070, 131070, 640, 480 },
		{ 131072 + 100, 131072 + 200, 100, 200 },
	};
	for (const auto &t : wide) {
		struct v4l2_format f = pixfmt(t.w, t.h);
		ASSERT_EQ(cam.ioctl(VIDIOC_TRY_FMT, &f), 0);
		EXPECT_EQ(f.fmt.pix.width, t.want_w) << t.w << "x" << t.h;
		EXPECT_EQ(f.fmt.pix.height, t.want_h) << t.w << "x" << t.h;
	}

	std::string before = cam.state();
	struct v4l2_control ctrl = { CID_HEIGHT_MODE, 1 };
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CTRL, &ctrl), -EINVAL);
	struct v4l2_crop c = crop(0, 0, 0, 0);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), -EINVAL);
	c = crop(16, 16, 320, 240);
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CROP, &c), -ENOTTY);
	int16_t scan = 0;
	EXPECT_EQ(cam.ioctl(IOCTL_SCAN, &scan), -ENOTTY);
	struct settings_arg set = { 1, 0x800 };
	EXPECT_EQ(cam.ioctl(IOCTL_SETTINGS, &set), -ENOTTY);
	EXPECT_EQ(cam.state(), before);
}

TEST(Model, FaultsFireFromTheNthCallOrAtItOnly)
{
	Camera cam(config({ "--fail", "VIDIOC_G_FMT:EBUSY:2",
	    "--fail-once", "VIDIOC_G_CROP:EIO:2", "--fail", "open:EACCES" }));
	struct v4l2_format f = pixfmt(0, 0);
	struct v4l2_crop c = crop(0, 0, 0, 0);

	EXPECT_EQ(cam.ioctl(VIDIOC_G_FMT, &f), 0);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_FMT, &f), -EBUSY);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_FMT, &f), -EBUSY);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), 0);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), -EIO);
	EXPECT_EQ(cam.ioctl(VIDIOC_G_CROP, &c), 0);
	EXPECT_EQ(cam.open(O_RDONLY), -EACCES);

	std::string log = cam.log();
	EXPECT_NE(log.find("fault VIDIOC_G_FMT EBUSY\nVIDIOC_G_FMT"),
	    std::string::npos) << log;
	EXPECT_NE(log.find("VIDIOC_G_CROP type=1 left=0 top=0 width=640 height=480\n"
	    "fault VIDIOC_G_CROP EIO\nVIDIOC_G_CROP"), std::string::npos) << log;
	EXPECT_NE(log.find("open O_RDONLY\nfault open EACCES\n"),
	    std::string::npos) << log;
}

// Several faults on one request each fire at their own call; a failed
// request changes nothing.
TEST(Model, FaultsOnOneRequestFireAtTheirOwnCalls)
{
	// three on one request: each counts its calls, whichever fired
	Camera cam(config({ "--fail-once", "IOCTL_SETTINGS:EIO:2",
	    "--fail-once", "IOCTL_SETTINGS:EBUSY:4", "--fail-once",
	    "IOCTL_SETTINGS:EAGAIN:5", "--fail-once",
	    "VIDIOC_S_CTRL:EPERM:1" }));
	static const int want[] = { 0, -EIO, 0, -EBUSY, -EAGAIN, 0 };
	for (int i = 0; i < 6; i++) {
		struct settings_arg set = { (uint16_t)(i + 1), 0x800 };
		EXPECT_EQ(cam.ioctl(IOCTL_SETTINGS, &set), want[i]) << "call " << i + 1;
		if (i == 1) {	// the failed call left the first one's words
			EXPECT_NE(cam.state().find("settings rwi_value=0x0001 "
			    "sp_value=0x0800\n"), std::string::npos) << cam.state();
		}
	}
	EXPECT_NE(cam.state().find("settings rwi_value=0x0006 "), std::string::npos);
	struct v4l2_control c = { CID_HEIGHT_MODE, 3 };
	EXPECT_EQ(cam.ioctl(VIDIOC_S_CTRL, &c), -EPERM);
	EXPECT_NE(cam.state().find("height_mode=0\n"), std::string::npos);
}

TEST(Model, LogShowsRecordsAsReceived)
{
	Camera cam(default_config());
	struct v4l2_format f = pixfmt(0xfffffffe, 480, 0x00363159);
	struct v4l2_crop c = crop(-4, -2, 0x80000000u, 16);
	struct settings_arg s = { 0x0102, 0x0800 };
	int16_t scan;

	f.fmt.pix.priv = 5;
	cam.open(O_RDWR);
	cam.ioctl(VIDIOC_TRY_FMT, &f);
	cam.ioctl(VIDIOC_S_CROP, &c);
	cam.ioctl(IOCTL_SETTINGS, &s);
	cam.ioctl(IOCTL_SCAN, &scan);
	EXPECT_EQ(cam.log(),
	    "open O_RDWR\n"
	    "VIDIOC_TRY_FMT type=1 width=4294967294 height=480 "
	    "pixelformat=0x00363159 field=0 bytesperline=0 sizeimage=0 "
	    "colorspace=0 priv=5\n"
	    "VIDIOC_S_CROP type=1 left=-4 top=-2 width=2147483648 height=16\n"
	    "IOCTL_SETTINGS rwi_value=0x0102 sp_value=0x0800 bytes=02 01 00 08\n"
	    "IOCTL_SCAN\n");
	EXPECT_EQ(scan, 480);
}

TEST(Options, SetTheCamera)
{
	CameraConfig c = config({ "--sizes", "800x600,400x300", "--formats",
	    "GREY,Y16", "--scan=-12", "--crop", "-8,-4,8192,10",
	    "--priv", "7" });

	ASSERT_EQ(c.sizes.size(), 2u);
	EXPECT_EQ(c.sizes[1].width, 400u);
	EXPECT_EQ(c.formats[1], V4L2_PIX_FMT_Y16);
	EXPECT_EQ(c.initial_size.width, 800u);		// the first size
	EXPECT_EQ(c.initial_format, V4L2_PIX_FMT_GREY);	// the first format
	EXPECT_EQ(c.bounds.width, 800u);
	EXPECT_EQ(c.scan_height, -12);
	EXPECT_EQ(c.crop.left, -8);
	EXPECT_EQ(c.crop.width, 8192u);
	EXPECT_EQ(c.priv, 7u);

	c = config({ "--format", "123x45:0x00363159" });
	EXPECT_EQ(c.initial_size.width, 123u);
	EXPECT_EQ(c.initial_format, 0x00363159u);
	EXPECT_EQ(c.crop.height, 45u);

	c = config({ "--log-limit", "0", "--bounds", "8,4,320,240" });
	EXPECT_EQ(c.log_limit, 0u);			// no limit
	EXPECT_EQ(c.crop.left, 8);			// the crop: the bounds
	EXPECT_EQ(c.crop.top, 4);
	EXPECT_EQ(c.crop.width, 320u);
	EXPECT_EQ(c.crop.height, 240u);
	c = config({ "--log-limit", "38" });		// the closing line alone
	EXPECT_EQ(c.log_limit, 38u);

	// hex digits of either case; ESTALE refused for open only
	c = config({ "--formats", "0x3231564E,0x3231564e", "--fail",
	    "VIDIOC_G_FMT:ESTALE", "--fail-once", "VIDIOC_S_FMT:ECHILD:2" });
	ASSERT_EQ(c.formats.size(), 2u);
	EXPECT_EQ(c.formats[0], V4L2_PIX_FMT_NV12);
	EXPECT_EQ(c.formats[1], V4L2_PIX_FMT_NV12);
	ASSERT_EQ(c.faults.size(), 2u);
	EXPECT_EQ(c.faults[0].err, ESTALE);
	EXPECT_EQ(c.faults[1].err, ECHILD);
}

TEST(Options, RejectBadCommandLines)
{
	static const std::vector<const char *> table[] = {
		{},					// no mount point
		{ "/a", "/b" },
		{ "--bogus", "1", "/m" },
		{ "/m", "--scan" },
		{ "--scan", "32768", "/m" },
		{ "--scan", "12abc", "/m" },
		{ "--sizes", "640x", "/m" },
		{ "--sizes", "640x480,", "/m" },
		{ "--sizes", "0x480", "/m" },
		{ "--formats", "TOOLONG", "/m" },
		{ "--format", "640x480:", "/m" },
		{ "--crop", "1,2,3", "/m" },
		{ "--bounds", "0,0,-1,10", "/m" },
		{ "--crop-align", "0", "/m" },
		{ "--bounds", "0,0,1,1", "--crop-align", "2", "/m" },
		{ "--fail", "VIDIOC_G_FMT", "/m" },
		{ "--fail", "G_FMT:EIO", "/m" },
		{ "--fail", "VIDIOC_G_FMT:ENOPE", "/m" },
		{ "--fail", "VIDIOC_G_FMT:EIO:0", "/m" },
		{ "--fail-once", "VIDIOC_G_FMT:EIO", "/m" },
		{ "--set-width", "-1", "/m" },
		{ "--format", "640x480:ABCDE", "/m" },		// five characters
		{ "--formats", "0x-1", "/m" },			// signed hex
		{ "--formats", "0x+59565559", "/m" },
		{ "--formats", "0x 5", "/m" },
		{ "--scan", " 12", "/m" },			// a leading blank
		{ "--priv", "\t7", "/m" },
		{ "--sizes", "640x8193", "/m" },		// heights as widths
		{ "--bounds", "0,0,640,1", "--crop-align", "2", "/m" },
		{ "--bounds", "1,0,2,480", "--crop-align", "2", "/m" },	// no aligned side
	};
	for (const auto &args : table) {
		std::vector<const char *> argv = args;
		SimOptions opts;
		std::string error;

		argv.insert(argv.begin(), "camsim");
		EXPECT_FALSE(parse_options((int)argv.size(), argv.data(), &opts,
		    &error)) << (args.empty() ? "(none)" : args[0]);
		EXPECT_FALSE(error.empty());
	}
}

TEST(Names, Fourcc)
{
	uint32_t code;

	EXPECT_EQ(fourcc_text(V4L2_PIX_FMT_YUYV), "YUYV");
	EXPECT_EQ(fourcc_text(V4L2_PIX_FMT_Y16), "0x20363159");
	EXPECT_EQ(fourcc_text(0), "0x00000000");
	ASSERT_TRUE(parse_fourcc("Y16", &code));
	EXPECT_EQ(code, V4L2_PIX_FMT_Y16);
	ASSERT_TRUE(parse_fourcc("0x42474752", &code));
	EXPECT_EQ(code, V4L2_PIX_FMT_SRGGB8);
	EXPECT_FALSE(parse_fourcc("0x123456789", &code));
	EXPECT_FALSE(parse_fourcc("", &code));
	for (const char *bad : { "ABCDE", "0x-1", "0x+1", "0x 1", "0x1g" })
		EXPECT_FALSE(parse_fourcc(bad, &code)) << bad;
}

TEST(Names, ErrnosByNameSecondNameOrNumber)
{
	static const struct {
		const char *text;
		int err;
	} table[] = {
		{ "EIO", EIO },
		{ "EHOSTDOWN", EHOSTDOWN },
		{ "5", EIO },
		// second names of the same errnos
		{ "ENOTSUP", EOPNOTSUPP },
		{ "EWOULDBLOCK", EAGAIN },
		{ "EDEADLOCK", EDEADLK },
		{ "EWHAT", 0 },
		{ "41", 0 },		// no errno has this number
		{ "eio", 0 },
		{ "", 0 },
	};
	for (const auto &t : table)
		EXPECT_EQ(parse_errno(t.text), t.err) << t.text;
}
