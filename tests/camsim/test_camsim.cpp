// SPDX-License-Identifier: ISC
// camsim through a real mount, driven by raw ioctl calls with the request
// numbers written out here, apart from the tools' own definitions.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// Runs the camsim program and checks what a client sees of it: ioctl answers, the state and log
// files, mounts, exit statuses and messages. The ioctl tests start a Camsim, open its device and
// send requests through call, which turns the outcome into 0 or an errno. Other tests cover
// signals, sudden death and the command line, and the last compares a probe program's output with
// stored answers. The order of requests within a test matters, since the camera keeps its state
// and counts calls, and the log is compared by position.
const unsigned long S_CTRL = 0xC008561C, G_FMT = 0xC0D05604,
    TRY_FMT = 0xC0D05640, S_FMT = 0xC0D05605, G_CROP = 0xC014563B,
    S_CROP = 0x4014563C, SCAN = 0x80025AE4, SETTINGS = 0x40045AE9;
// A fourcc holds its first character in the lowest byte: 0x59 'Y', 0x55 'U', 0x59 'Y', 0x56 'V'
// read from the right of 0x56595559.
const uint32_t YUYV = 0x56595559, GREY = 0x59455247;

struct Pix {
	uint32_t width, height, pixelformat, field, bytesperline, sizeimage,
	    colorspace, priv;
};
// 8 + 32 + 168 bytes. pad fills the gap that the kernel's structure has on 64-bit systems, where
// its union holds pointers and is aligned to 8; without it every pixel field would sit 4 bytes too
// early.
struct Format {			// 208 bytes, the pixel format at offset 8
	uint32_t type, pad;
	Pix pix;
	unsigned char rest[168];
};
struct Crop {
	uint32_t type;
	int32_t left, top;
	uint32_t width, height;
};
// 8 bytes, the size that S_CTRL's number carries (0x0008 in 0xC008561C).
struct Control {
	uint32_t id;
	int32_t value;
};
// A request number carries the size of its argument: 0xD0 is 208 in G_FMT's 0xC0D05604, and 0x14
// is 20 in G_CROP's 0xC014563B. A structure of another size would no longer match what is copied
// in and out.
static_assert(sizeof(Format) == 208 && sizeof(Crop) == 20);

// What is not given stays zero, so a test can tell a value the camera filled in from one it sent,
// and a logged request has known zeros. Type 1 is video capture, the type this camera accepts.
Format
format(uint32_t w, uint32_t h, uint32_t code, uint32_t type = 1)
{
	Format f;

	memset(&f, 0, sizeof(f));
	f.type = type;
	f.pix.width = w;
	f.pix.height = h;
	f.pix.pixelformat = code;
	return f;
}

// Gives the errno as the result, so that one comparison covers both success and the exact failure.
int
call(int fd, unsigned long request, void *arg)
{
	return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

TEST(Camsim, AnswersEveryRequest)
{
	// A negative height checks that the sign survives the 16-bit answer. YUYV comes first in the
	// list and so replaces an unsupported format below.
	Camsim cam({ "--scan", "-300", "--formats", "YUYV,GREY" });
	START(cam);
	int fd = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);

	// This control sets the height mode and the next one the fps mode, as the state text at the
	// end shows with height_mode=2 and fps_mode=1.
	Control c = { 0x08000001, 2 };
	EXPECT_EQ(call(fd, S_CTRL, &c), 0);
	c = { 0x08000000, 1 };
	EXPECT_EQ(call(fd, S_CTRL, &c), 0);
	c = { 0x00980900, 1 };		// brightness: not this camera's
	EXPECT_EQ(call(fd, S_CTRL, &c), EINVAL);

	// Sent as zeros, so the numbers below must come from the camera: YUYV takes 2 bytes a pixel,
	// 640 * 2 = 1280 a line, and 1280 * 480 = 614400 in all.
	Format f = format(0, 0, 0);
	ASSERT_EQ(call(fd, G_FMT, &f), 0);
	EXPECT_EQ(f.pix.width, 640u);
	EXPECT_EQ(f.pix.height, 480u);
	EXPECT_EQ(f.pix.pixelformat, YUYV);
	EXPECT_EQ(f.pix.bytesperline, 1280u);
	EXPECT_EQ(f.pix.sizeimage, 614400u);

	// 330x250 is not a supported size and becomes 320x240. GREY takes 1 byte a pixel, so a line is
	// 320 bytes.
	f = format(330, 250, GREY);
	ASSERT_EQ(call(fd, TRY_FMT, &f), 0);
	EXPECT_EQ(f.pix.width, 320u);
	EXPECT_EQ(f.pix.height, 240u);
	EXPECT_EQ(f.pix.bytesperline, 320u);
	// TRY_FMT must answer without storing, so the format is still the initial one.
	f = format(0, 0, 0);
	ASSERT_EQ(call(fd, G_FMT, &f), 0);
	EXPECT_EQ(f.pix.width, 640u) << "TRY_FMT changed the format";

	f = format(165, 125, 0x31313131);	// unsupported: replaced by YUYV
	ASSERT_EQ(call(fd, S_FMT, &f), 0);
	EXPECT_EQ(f.pix.width, 160u);
	EXPECT_EQ(f.pix.pixelformat, YUYV);

	// Larger than the 160x120 format just set, yet accepted whole: the bounds come from the
	// initial 640x480 and do not follow S_FMT. The far edges, 336 and 248, lie inside them, and
	// the even offsets already fit the default alignment of 2.
	Crop r = { 1, 16, 8, 320, 240 };
	ASSERT_EQ(call(fd, S_CROP, &r), 0);
	// S_CROP's number has the write direction alone, so nothing comes back from it; the rectangle
	// in force has to be read with G_CROP.
	r = { 1, 0, 0, 0, 0 };
	ASSERT_EQ(call(fd, G_CROP, &r), 0);
	EXPECT_EQ(r.left, 16);
	EXPECT_EQ(r.top, 8);
	EXPECT_EQ(r.width, 320u);

	int16_t scan = 0;
	ASSERT_EQ(call(fd, SCAN, &scan), 0);
	EXPECT_EQ(scan, -300);

	// Two little-endian 16-bit words: 01 00 is 0x0001 and 00 08 is 0x0800, as state and log show
	// them.
	unsigned char words[4] = { 0x01, 0x00, 0x00, 0x08 };
	ASSERT_EQ(call(fd, SETTINGS, words), 0);
	close(fd);

	// The format line holds what S_FMT settled on, 160 * 2 = 320 bytes a line and 320 * 120 =
	// 38400 in all, while the crop kept its own size.
	EXPECT_EQ(cam.state(),
	    "fps_mode=1\nheight_mode=2\nscan_height=-300\n"
	    "format width=160 height=120 pixelformat=YUYV field=1 "
	    "bytesperline=320 sizeimage=38400 colorspace=8 priv=0\n"
	    "crop left=16 top=8 width=320 height=240\n"
	    "settings rwi_value=0x0001 sp_value=0x0800\n");
	// One open and eleven requests. The size is asserted first because the lines below index into
	// the vector.
	std::vector<std::string> log = cam.requests();
	ASSERT_EQ(log.size(), 12u) << cam.log();
	EXPECT_EQ(log[0], "open O_RDONLY");
	EXPECT_EQ(log[1], "VIDIOC_S_CTRL id=0x08000001 value=2");
	// The refused control is logged too: the log records requests, not successes.
	EXPECT_EQ(log[3], "VIDIOC_S_CTRL id=0x00980900 value=1");
	// Logged as received, with 165x125 and the unsupported code, not as answered.
	EXPECT_EQ(log[7], "VIDIOC_S_FMT type=1 width=165 height=125 "
	    "pixelformat=1111 field=0 bytesperline=0 sizeimage=0 colorspace=0 priv=0");
	EXPECT_EQ(log[8], "VIDIOC_S_CROP type=1 left=16 top=8 width=320 height=240");
	EXPECT_EQ(log[10], "IOCTL_SCAN");
	EXPECT_EQ(log[11], "IOCTL_SETTINGS rwi_value=0x0001 sp_value=0x0800 "
	    "bytes=01 00 00 08");
}

TEST(Camsim, RefusesWrongBufferTypesAndUnknownRequests)
{
	Camsim cam;
	START(cam);
	int fd = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);

	// Each of the three must look at the type before anything else counts, as the rest of this
	// format is supported.
	Format f = format(640, 480, YUYV, 2);	// video output
	for (unsigned long req : { G_FMT, TRY_FMT, S_FMT })
		EXPECT_EQ(call(fd, req, &f), EINVAL) << std::hex << req;
	Crop r = { 9, 0, 0, 64, 64 };
	for (unsigned long req : { G_CROP, S_CROP })
		EXPECT_EQ(call(fd, req, &r), EINVAL) << std::hex << req;

	// Larger than any argument size in these numbers; the first one asks for 0x68, 104 bytes.
	unsigned char buf[256] = {};
	// The last number differs from SETTINGS in its size field alone, so a request must match as a
	// whole number, not just by its type and index.
	for (unsigned long req : { 0x80685600ul /* VIDIOC_QUERYCAP */,
	    0x80025AE5ul, 0x40045AE9ul + 0x10000ul /* 5 bytes, not 4 */ })
		EXPECT_EQ(call(fd, req, buf), ENOTTY) << std::hex << req;
	close(fd);
	// An unknown request still leaves a line, with its number in place of a name.
	EXPECT_NE(cam.log().find("unknown cmd=0x80685600\n"), std::string::npos);
}

TEST(Camsim, StateLastsAcrossOpensAndAccessModesAreLogged)
{
	Camsim cam;
	START(cam);
	int fd = open(cam.device().c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	Format f = format(352, 288, GREY);
	ASSERT_EQ(call(fd, S_FMT, &f), 0);
	Control c = { 0x08000000, 2 };
	ASSERT_EQ(call(fd, S_CTRL, &c), 0);
	close(fd);

	// The second open is write-only, yet G_FMT works on it and returns what the first descriptor
	// set: the state belongs to the camera, not to the open file.
	fd = open(cam.device().c_str(), O_WRONLY);
	ASSERT_GE(fd, 0);
	f = format(0, 0, 0);
	ASSERT_EQ(call(fd, G_FMT, &f), 0);
	close(fd);
	EXPECT_EQ(f.pix.width, 352u);
	EXPECT_EQ(f.pix.pixelformat, GREY);
	EXPECT_NE(cam.state().find("fps_mode=2\n"), std::string::npos);

	// open, S_FMT, S_CTRL, open, G_FMT: the second open is at index 3.
	std::vector<std::string> log = cam.requests();
	ASSERT_EQ(log.size(), 5u);
	EXPECT_EQ(log[0], "open O_RDWR");
	EXPECT_EQ(log[3], "open O_WRONLY");

	// log and state are read-only, whatever the file's mode bits let
	// root do
	for (const char *file : { "/log", "/state" }) {
		for (int mode : { O_WRONLY, O_RDWR }) {
			// Cleared so that an EACCES left from the previous round cannot pass for this one's.
			errno = 0;
			EXPECT_EQ(open((cam.mountpoint() + file).c_str(), mode), -1)
			    << file << " " << mode;
			EXPECT_EQ(errno, EACCES) << file << " " << mode;
		}
	}
}

TEST(Camsim, InjectsFaults)
{
	// The second G_FMT alone fails, IOCTL_SCAN fails from its second call on (5 is EIO), and open
	// from its third. Each name has a count of its own, so the three G_FMT calls below do not
	// bring the scan fault nearer.
	Camsim cam({ "--fail-once", "VIDIOC_G_FMT:EBUSY:2",
	    "--fail", "IOCTL_SCAN:5:2", "--fail", "open:EACCES:3" });
	START(cam);
	int fd = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	Format f = format(0, 0, 0);
	EXPECT_EQ(call(fd, G_FMT, &f), 0);
	EXPECT_EQ(call(fd, G_FMT, &f), EBUSY);
	EXPECT_EQ(call(fd, G_FMT, &f), 0);
	int16_t scan;
	EXPECT_EQ(call(fd, SCAN, &scan), 0);
	EXPECT_EQ(call(fd, SCAN, &scan), EIO);
	EXPECT_EQ(call(fd, SCAN, &scan), EIO);
	close(fd);
	// The second open still succeeds; the one after it is the third and fails.
	fd = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	close(fd);
	EXPECT_EQ(open(cam.device().c_str(), O_RDONLY), -1);
	EXPECT_EQ(errno, EACCES);

	std::string log = cam.log();
	EXPECT_NE(log.find("fault VIDIOC_G_FMT EBUSY\n"), std::string::npos);
	// A request is logged before its fault: the first scan has no fault line after it, the second
	// and third have one each.
	EXPECT_NE(log.find("IOCTL_SCAN\nIOCTL_SCAN\nfault IOCTL_SCAN EIO\n"
	    "IOCTL_SCAN\nfault IOCTL_SCAN EIO\n"), std::string::npos) << log;
	EXPECT_NE(log.find("open O_RDONLY\nfault open EACCES\n"),
	    std::string::npos) << log;
}

TEST(Camsim, UnmountsOnSigtermAndSigint)
{
	for (int sig : { SIGTERM, SIGINT }) {
		// A new camsim for each signal, as stopping ends the process. That it was mounted is
		// asserted first, or its absence afterwards would prove nothing.
		Camsim cam;
		START(cam);
		ASSERT_TRUE(is_mounted(cam.mountpoint()));
		EXPECT_EQ(cam.stop(sig), 0) << sig;
		EXPECT_FALSE(is_mounted(cam.mountpoint())) << sig;
	}
}

TEST(Camsim, ADeadCamsimLeavesNoMount)
{
	Camsim cam;
	START(cam);
	std::string mnt = cam.mountpoint();
	// SIGKILL cannot be caught, so the killed process has no chance to unmount; the mount must go
	// by other means. The loop allows 500 * 10 ms, 5 seconds, for that.
	kill(cam.pid(), SIGKILL);
	for (int i = 0; i < 500 && is_mounted(mnt); i++)
		usleep(10000);
	EXPECT_FALSE(is_mounted(mnt));
}

TEST(Camsim, HelpAndBadOptionsMountNothing)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());

	RunResult r = run(CAMSIM_PATH, { "camsim", "--help" });
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("Usage: camsim [OPTIONS] MOUNTPOINT"),
	    std::string::npos);
	EXPECT_NE(r.out.find("--fail-once REQ:ERR:N"), std::string::npos);
	r = run(CAMSIM_PATH, { "camsim", "--version" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "camsim " CAMTOOLS_VERSION "\n");
	// a lost text is a failure
	RunOptions full;
	// Writes to /dev/full fail with ENOSPC, which must turn the exit status from 0 to 2.
	full.stdout_path = "/dev/full";
	for (const char *opt : { "--help", "--version" }) {
		r = run(CAMSIM_PATH, { "camsim", opt }, full);
		EXPECT_EQ(r.status, 2) << opt;
		EXPECT_EQ(r.err, "camsim: write: No space left on device\n");
	}
	// "--" ends the options: what follows is the mount point
	r = run(CAMSIM_PATH, { "camsim", "--", "--help" });
	// Status 2, not 1, shows that the command line was accepted and the mounting failed.
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("camsim: cannot mount on --help"), std::string::npos)
	    << r.err;

	// Each row holds arguments that must be refused and the reason expected, without the hint line
	// that the loop adds. The last row lists its candidates in the order of the long option table.
	static const struct {
		std::vector<std::string> args;
		const char *message;
	} table[] = {
		{ {}, "camsim: no mount point given\n" },
		{ { "--scan", "40000" }, "camsim: bad value for --scan: '40000'\n" },
		{ { "--sizes", "640x" }, "camsim: bad value for --sizes: '640x'\n" },
		{ { "--fail", "VIDIOC_G_FMT:EWHAT" },
		    "camsim: bad value for --fail: 'VIDIOC_G_FMT:EWHAT': not an "
		    "errno the kernel knows\n" },
		// beyond what the kernel takes back from a FUSE reply, or with
		// no name: a client would hang or see another errno
		{ { "--fail", "VIDIOC_G_FMT:512" },
		    "camsim: bad value for --fail: 'VIDIOC_G_FMT:512': not an "
		    "errno the kernel knows\n" },
		{ { "--fail", "VIDIOC_G_FMT:41" },
		    "camsim: bad value for --fail: 'VIDIOC_G_FMT:41': not an "
		    "errno the kernel knows\n" },
		{ { "--fail", "open:ENOSYS" },
		    "camsim: bad value for --fail: 'open:ENOSYS': ENOSYS from "
		    "open would tell the kernel that camsim has no open at all\n" },
		{ { "--fail-once", "open:38:2" },
		    "camsim: bad value for --fail-once: 'open:38:2': ENOSYS from "
		    "open would tell the kernel that camsim has no open at all\n" },
		{ { "--fail", "VIDIOC_S_FMT:ENOSYS" },
		    "camsim: bad value for --fail: 'VIDIOC_S_FMT:ENOSYS': the "
		    "kernel hands the client ENOTTY for an ENOSYS from an ioctl\n" },
		{ { "--frobnicate", "1" }, "camsim: unknown option --frobnicate\n" },
		{ { "--sizes", "8193x480" },
		    "camsim: bad value for --sizes: '8193x480'\n" },
		// the kernel opens again after these: the client never sees them
		{ { "--fail-once", "open:ESTALE:1" },
		    "camsim: bad value for --fail-once: 'open:ESTALE:1': the "
		    "kernel retries an open that fails with ESTALE, so the client "
		    "would not see it\n" },
		{ { "--fail", "open:10:2" },
		    "camsim: bad value for --fail: 'open:10:2': the kernel retries "
		    "an open that fails with ECHILD, so the client would not see "
		    "it\n" },
		{ { "--log-limit", "1" },
		    "camsim: bad value for --log-limit: '1': less than the 38 "
		    "bytes of the log's closing line\n" },
		{ { "--bounds", "0,0,4294967295,480" },
		    "camsim: bad value for --bounds: '0,0,4294967295,480'\n" },
		{ { "--crop", "0,0,640,8193" },
		    "camsim: bad value for --crop: '0,0,640,8193'\n" },
		{ { "--crop", "0,9000,16,16" },
		    "camsim: bad value for --crop: '0,9000,16,16'\n" },
		{ { "--no-crop=1" },
		    "camsim: option --no-crop takes no value\n" },
		{ { "--f", "YUYV" }, "camsim: ambiguous option --f (--formats, "
		    "--format, --fail, --fail-once)\n" },
	};
	for (const auto &t : table) {
		std::vector<std::string> argv = { "camsim" };
		argv.insert(argv.end(), t.args.begin(), t.args.end());
		// The row without arguments tests the missing mount point; every other row gets a usable
		// one, so that its option is all there is to refuse.
		if (!t.args.empty())
			argv.push_back(dir.path);
		r = run(CAMSIM_PATH, argv);
		EXPECT_EQ(r.status, 1) << t.message;
		// The whole of stderr is compared, so a second message or a missing hint fails too.
		EXPECT_EQ(r.err, std::string(t.message) +
		    "Try 'camsim --help'.\n");
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(is_mounted(dir.path));
	}

	// A well-formed command line whose directory does not exist: status 2, as for other failures
	// to mount.
	r = run(CAMSIM_PATH, { "camsim", dir.path + "/missing" });
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("camsim: cannot mount on"), std::string::npos)
	    << r.err;
}

// The same requests as the kernel tier sends its drivers, with the same
// answers expected: camsim as vivid's TV input with 720x576 crop bounds,
// as vivid's webcam input, which cannot crop, and as uvcvideo on the UVC
// camera of the tier, whose frame sizes it lists (the sizes tried show
// which one the driver chooses).
TEST(CamsimParity, AnswersAsAKernelDriver)
{
	// options go to camsim and sizes to the probe. Among the UVC sizes, 480x360 lies midway
	// between 320x240 and 640x480 by its sides, yet is nearer the smaller by area: 96000 pixels
	// against 134400. 65776 is 65536 + 240, so a height cut to 16 bits would pass for 240.
	static const struct {
		std::vector<std::string> options, sizes;
		const char *answers;
	} table[] = {
		{ { "--format", "720x576" }, {}, PARITY_DIR "/tv.txt" },
		{ { "--no-crop" }, {}, PARITY_DIR "/webcam.txt" },
		{ { "--uvc", "--sizes", "640x480,320x240,160x120", "--formats",
		    "YUYV" }, { "400x300", "641x240", "480x360", "1x1",
		    "8192x8192", "4294967294x480", "320x65536",
		    "160x4294967294", "320x65776" }, PARITY_DIR "/uvc.txt" },
	};
	for (const auto &t : table) {
		Camsim cam(t.options);
		START(cam);
		std::vector<std::string> argv = { "request_probe", cam.device() };
		argv.insert(argv.end(), t.sizes.begin(), t.sizes.end());
		RunResult r = run(REQUEST_PROBE_PATH, argv);
		// Checked apart from the output, with the probe's stderr shown, so that a probe that
		// failed is told from a wrong answer.
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, read_file(t.answers)) << t.answers;
	}
}

} // namespace
