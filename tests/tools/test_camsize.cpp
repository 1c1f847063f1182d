// SPDX-License-Identifier: ISC
// camsize against camsim: options, mode requests, scan, negotiation.
#include <gtest/gtest.h>

#include "tool_helpers.h"

namespace {

// Runs camsize against a simulated camera and checks the requests that arrive, the report on
// stdout, the messages on stderr and the exit status. The order expected is open, height mode, fps
// mode, scan, and then, for a size, the get, try and set of the format. A failing request ends the
// run and leaves earlier output and modes as they are. Status 1 is a usage error, 2 a failed open,
// request or write, and 3 a width the camera did not take. The table tests start a new camera for
// each row, so that log and state belong to that run alone.
const char optstring[] = "-sd:f:H:h:w:";
const char usage1[] = "Usage: camsize [-s (for scan)] [-f pfs] [-d device] "
    "[-h height] [-w width]\n";
const char usage2[] = "Usage: camsize [-s] [-f fpsmode=0|1|2] [-d device] "
    "[-h height] [-w width] [-H heightmode=0|1|2]\n";

// The report for 640x480 in YUYV, which takes two bytes a pixel: 640 * 2 = 1280 bytes a line, and
// 1280 * 480 = 614400 in all.
const std::string report_640 = "Type=1, Fmt=V4L2_PIX_FMT_YUYV, 640x480, "
    "Bpl=1280, Size=614400\n";

// The camera's own -d comes before args, so a -d among args overrides it; the missing-device test
// relies on that.
RunResult
camsize(const Camsim &cam, const std::vector<std::string> &args,
    const RunOptions &opts = {})
{
	return run(CAMSIZE_PATH, with_device("camsize", cam, args), opts);
}

TEST(CamsizeUsage, TextsAndGetoptDiagnostics)
{
	expect_usage_errors(CAMSIZE_PATH, "camsize", optstring, usage1, usage2, {
		{ "-c" },
		{ "-w" },
		{ "-H", "1", "-x", "-y" },
		{ "-s", "-f", "1", "--long" },
	});

	// The program is named as invoked.
	RunResult r = run(CAMSIZE_PATH, { "./bin/cs" });
	EXPECT_EQ(r.err, "Usage: ./bin/cs [-s (for scan)] [-f pfs] [-d device] "
	    "[-h height] [-w width]\n");
	// A rejected option brings getopt's line and then the second usage text, while a call without
	// arguments, as above, prints the first text alone.
	r = run(CAMSIZE_PATH, { "cs", "-q" });
	EXPECT_EQ(r.err, getopt_text("cs", optstring, { "-q" }) + "Usage: cs [-s] "
	    "[-f fpsmode=0|1|2] [-d device] [-h height] [-w width] "
	    "[-H heightmode=0|1|2]\n");
}

TEST(CamsizeModes, RequestsSentInOrder)
{
	// Numbers are read as far as they go: " +12rows" gives 12 and "abc" gives 0. A negative mode
	// sends no request, and -99999999999 is still negative once clamped. A size starts the
	// negotiation only if one side is zero or more, so "-w -2" alone sends nothing, though with
	// "-h 480" it does, as a later test shows.
	static const struct {
		std::vector<std::string> args;
		std::vector<std::string> sent;	// after the open
		std::string out;
	} table[] = {
		{ {}, {}, "" },
		{ { "x" }, {}, "" },
		{ { "-s", "-H", "1" }, { "VIDIOC_S_CTRL id=0x08000001 value=1",
		    "IOCTL_SCAN" }, "scan height=480\n" },
		// the height mode goes first, whatever the option order
		{ { "-f", "2", "-s", "-H", "0" },
		    { "VIDIOC_S_CTRL id=0x08000001 value=0",
		    "VIDIOC_S_CTRL id=0x08000000 value=2", "IOCTL_SCAN" },
		    "scan height=480\n" },
		{ { "-f", "1", "-f", "2" }, { "VIDIOC_S_CTRL id=0x08000000 value=2" }, "" },
		{ { "-H", "-1", "-f", "-7" }, {}, "" },
		{ { "-f", "abc" }, { "VIDIOC_S_CTRL id=0x08000000 value=0" }, "" },
		{ { "-H", " +12rows" }, { "VIDIOC_S_CTRL id=0x08000001 value=12" }, "" },
		{ { "x", "-f", "3" }, { "VIDIOC_S_CTRL id=0x08000000 value=3" }, "" },
		{ { "x", "y", "z", "-s" }, { "IOCTL_SCAN" }, "scan height=480\n" },
		{ { "--", "-f", "3" }, {}, "" },	// "--" ends the options
		// beyond the int range: clamped, not wrapped to -1 or 0
		{ { "-f", "4294967295", "-H", "4294967296" },
		    { "VIDIOC_S_CTRL id=0x08000001 value=2147483647",
		    "VIDIOC_S_CTRL id=0x08000000 value=2147483647" }, "" },
		{ { "-H", "-99999999999" }, {}, "" },
		{ { "-w", "-2" }, {}, "" },
		{ { "-w", "-5", "-h", "-1" }, {}, "" },
	};
	for (const auto &t : table) {
		Camsim cam;
		START(cam);
		RunResult r = camsize(cam, t.args);
		std::string what = t.args.empty() ? "(none)" : t.args[0] + "...";
		EXPECT_EQ(r.status, 0) << what << r.err;
		EXPECT_EQ(r.err, "") << what;
		EXPECT_EQ(r.out, t.out) << what;
		// The device is opened even when nothing is asked of it, so each expected log starts with
		// the open. Comparing whole lists also catches a request that should not have been sent.
		std::vector<std::string> want = { "open O_RDONLY" };
		want.insert(want.end(), t.sent.begin(), t.sent.end());
		EXPECT_EQ(cam.requests(), want) << what;
	}
}

TEST(CamsizeModes, ModesReachTheDriver)
{
	Camsim cam;
	START(cam);
	ASSERT_EQ(camsize(cam, { "-H", "2", "-f", "1" }).status, 0);
	// The state lists the fps mode first, although the height mode is the first to be sent.
	EXPECT_NE(cam.state().find("fps_mode=1\nheight_mode=2\n"),
	    std::string::npos) << cam.state();
}

TEST(CamsizeScan, SignExtended)
{
	// Both ends of the signed 16-bit range are tried. Without sign extension, -5 would be printed
	// as 65531.
	for (const char *scan : { "-5", "-32768", "32767", "0" }) {
		Camsim cam({ "--scan", scan });
		START(cam);
		RunResult r = camsize(cam, { "-s" });
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, std::string("scan height=") + scan + "\n");
	}
}

TEST(CamsizeNegotiation, GetTrySetCarryingTheDeviceFields)
{
	// The current format is GREY with a driver-private value: both must
	// travel from the get into the try and from the try into the set.
	Camsim cam({ "--formats", "GREY,YUYV", "--priv", "7" });
	START(cam);
	// The get goes out cleared but for what camsize fills in: the stack
	// it runs on is filled with 0xa5 just before main, so that an
	// uncleared record shows in the log.  Every symbol bound at load
	// (LD_BIND_NOW): the loader's lazy binding, at a first call, would
	// write its own bytes over the fill.  A static tool cannot be
	// preloaded: its copy that fills the stack from a wrapper of main
	// runs instead.
	RunOptions filled;
	if (!CAMTOOLS_STATIC)
		filled.env = { "LD_PRELOAD=" STACK_FILL_PATH, "LD_BIND_NOW=1",
		    "ASAN_OPTIONS=verify_asan_link_order=0" };
	RunResult r = run(CAMSIZE_FILLED_PATH,
	    with_device("camsize", cam, { "-w", "320", "-h", "240" }), filled);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out,
	    "Type=1, Fmt=V4L2_PIX_FMT_GRAY, 640x480, Bpl=640, Size=307200\n"
	    "Try w=320x240\n"
	    " Type=1, Fmt=V4L2_PIX_FMT_GRAY, 320x240, Bpl=320, Size=76800\n"
	    "Got Type=1, Fmt=V4L2_PIX_FMT_GRAY, 320x240, Bpl=320, Size=76800\n");
	std::vector<std::string> want = {
		"open O_RDONLY",
		fmt_line("VIDIOC_G_FMT", 320, 240, "YUYV"),
		// the old line length is not carried into the try: a driver
		// that honours it would pad each 320-byte line to 640
		fmt_line("VIDIOC_TRY_FMT", 320, 240, "GREY", "field=1 "
		    "bytesperline=0 sizeimage=307200 colorspace=8 priv=7"),
		fmt_line("VIDIOC_S_FMT", 320, 240, "GREY", "field=1 "
		    "bytesperline=320 sizeimage=76800 colorspace=8 priv=7"),
	};
	EXPECT_EQ(cam.requests(), want);
	EXPECT_NE(cam.state().find("format width=320 height=240 pixelformat=GREY"),
	    std::string::npos);
}

TEST(CamsizeNegotiation, MinusOneKeepsTheCurrentSize)
{
	// A side that is -1 or not given is filled in from the answer to the get. The get itself goes
	// out before that and shows -1 as the unsigned 4294967295: "-h 480" is sent as 4294967295 by
	// 480 in the get, but as 640 by 480 in the try.
	static const struct {
		std::vector<std::string> args;
		std::string get, tried, set;	// sizes as W H
		std::string out;
	} table[] = {
		{ { "-h", "480" }, "4294967295 480", "640 480", "640 480",
		    report_640 + "Try w=640x480\n " + report_640 + "Got " + report_640 },
		{ { "-w", "640" }, "640 4294967295", "640 480", "640 480",
		    report_640 + "Try w=640x480\n " + report_640 + "Got " + report_640 },
		{ { "-w", "640", "-h", "-1" }, "640 4294967295", "640 480", "640 480",
		    report_640 + "Try w=640x480\n " + report_640 + "Got " + report_640 },
		// a repeated size takes its last value
		{ { "-w", "320", "-w", "640", "-h", "240", "-h", "480" }, "640 480",
		    "640 480", "640 480",
		    report_640 + "Try w=640x480\n " + report_640 + "Got " + report_640 },
		// the try rounds 640x500 to 640x480; the set still asks for 500
		{ { "-w", "640", "-h", "500" }, "640 500", "640 500", "640 500",
		    report_640 + "Try w=640x500\n " + report_640 + "Got " + report_640 },
	};
	for (const auto &t : table) {
		Camsim cam;
		START(cam);
		RunResult r = camsize(cam, t.args);
		EXPECT_EQ(r.status, 0) << t.args[1] << r.err;
		EXPECT_EQ(r.out, t.out) << t.args[1];
		std::vector<std::string> log = cam.requests();
		// Open, get, try and set: the indices below depend on there being exactly these four.
		ASSERT_EQ(log.size(), 4u) << cam.log();
		// Cuts the two numbers out of a request line and joins them with a blank, so "width=640
		// height=480 pixelformat" gives "640 480". The 6 and the 8 are the lengths of "width=" and
		// " height=".
		auto size_of = [](const std::string &l) {
			size_t w = l.find("width="), h = l.find(" height="),
			    e = l.find(" pixelformat");
			return l.substr(w + 6, h - w - 6) + " " +
			    l.substr(h + 8, e - h - 8);
		};
		EXPECT_EQ(size_of(log[1]), t.get) << t.args[1];
		EXPECT_EQ(size_of(log[2]), t.tried) << t.args[1];
		EXPECT_EQ(size_of(log[3]), t.set) << t.args[1];
	}
}

TEST(CamsizeNegotiation, HeightRoundedBySetStillSucceeds)
{
	Camsim cam({ "--sizes", "640x480,640x360" });
	START(cam);
	// No size has 370 lines, and the camera answers 360 to both try and set. Unlike a changed
	// width, a changed height is reported and accepted. The image size is 1280 * 360 = 460800.
	RunResult r = camsize(cam, { "-w", "640", "-h", "370" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, report_640 + "Try w=640x370\n"
	    " Type=1, Fmt=V4L2_PIX_FMT_YUYV, 640x360, Bpl=1280, Size=460800\n"
	    "Got Type=1, Fmt=V4L2_PIX_FMT_YUYV, 640x360, Bpl=1280, Size=460800\n");
}

TEST(CamsizeNegotiation, WidthNotTakenEndsWithThree)
{
	// The width is compared twice. A mismatch after the try ends the run before any set, so the
	// camera keeps its 640 ("Can only set"). A mismatch after the set comes when the camera has
	// already changed, which is why the last row expects 320 in the state ("Have set").
	static const struct {
		std::vector<std::string> camera, args;
		std::string try_line, err;
		bool set_sent;
		std::string state_width;
	} table[] = {
		{ {}, { "-w", "641" }, "Try w=641x480\n",
		    "Can only set width=640, not 641\n", false, "640" },
		{ {}, { "-w", "-2", "-h", "480" }, "Try w=-2x480\n",
		    "Can only set width=640, not -2\n", false, "640" },
		{ {}, { "-w", "abc" }, "Try w=0x480\n",
		    "Can only set width=176, not 0\n", false, "640" },
		// beyond the 32-bit range: both sides saturate
		{ {}, { "-w", "4294967296", "-h", "99999999999" },
		    "Try w=2147483647x2147483647\n",
		    "Can only set width=640, not 2147483647\n", false, "640" },
		{ {}, { "-w", "99999999999", "-h", "-4294967296" },
		    "Try w=2147483647x-2147483648\n",
		    "Can only set width=640, not 2147483647\n", false, "640" },
		{ { "--set-width", "320" }, { "-w", "640", "-h", "480" },
		    "Try w=640x480\n", "Have set width=320, not 640\n", true, "320" },
	};
	for (const auto &t : table) {
		Camsim cam(t.camera);
		START(cam);
		RunResult r = camsize(cam, t.args);
		EXPECT_EQ(r.status, 3) << t.err;
		EXPECT_EQ(r.err, t.err);
		// Searching backwards from position 0 can match only at the start, so this tests a prefix.
		// The line after it, the format the try returned, is left out because it differs between
		// rows.
		EXPECT_EQ(r.out.rfind(report_640 + t.try_line, 0), 0u) << r.out;
		EXPECT_EQ(r.out.find("Got"), std::string::npos);
		EXPECT_EQ(cam.log().find("VIDIOC_S_FMT") != std::string::npos,
		    t.set_sent) << t.err;
		// The blank after the number keeps 640 from matching the front of a longer one.
		EXPECT_NE(cam.state().find("format width=" + t.state_width + " "),
		    std::string::npos) << t.err;
	}
}

TEST(CamsizeNegotiation, MinusTwoGoesOutUnsigned)
{
	const std::string rest = "field=1 bytesperline=0 sizeimage=614400 "
	    "colorspace=8 priv=0";
	{
		Camsim cam;
		START(cam);
		camsize(cam, { "-w", "-2", "-h", "480" });
		std::vector<std::string> log = cam.requests();
		// A width of -2 is refused after the try, so no set follows and only three entries can be
		// counted on.
		ASSERT_GE(log.size(), 3u);
		// In 32 bits -2 is 4294967296 - 2 = 4294967294.
		EXPECT_EQ(log[1], fmt_line("VIDIOC_G_FMT", 4294967294u, 480, "YUYV"));
		EXPECT_EQ(log[2], fmt_line("VIDIOC_TRY_FMT", 4294967294u, 480,
		    "YUYV", rest));
	}
	{	// a height, not only -1, is sent as given: -2 is not "keep"
		Camsim cam;
		START(cam);
		RunResult r = camsize(cam, { "-w", "640", "-h", "-2" });
		EXPECT_EQ(r.status, 0) << r.err;
		// The size is printed signed but sent unsigned, and the 480 that comes back for a height
		// of -2 is no error.
		EXPECT_EQ(r.out, report_640 + "Try w=640x-2\n " + report_640 +
		    "Got " + report_640);
		std::vector<std::string> log = cam.requests();
		ASSERT_EQ(log.size(), 4u);
		EXPECT_EQ(log[2], fmt_line("VIDIOC_TRY_FMT", 640, 4294967294u,
		    "YUYV", rest));
		// The line length is 1280 here, not the 0 of the try, because the set carries the answer
		// to the try.
		EXPECT_EQ(log[3], fmt_line("VIDIOC_S_FMT", 640, 4294967294u,
		    "YUYV", "field=1 bytesperline=1280 sizeimage=614400 "
		    "colorspace=8 priv=0"));
	}
}

TEST(CamsizeNegotiation, UnnamedFormatIsUnknown)
{
	// The only format is given as a number for which camsize has no name. The report still gets
	// its sizes from the camera: 320 bytes a line * 120 lines = 38400.
	Camsim cam({ "--formats", "0x00363159", "--format", "160x120" });
	START(cam);
	RunResult r = camsize(cam, { "-h", "120" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
	    "Type=1, Fmt=Unknown, 160x120, Bpl=320, Size=38400");
}

TEST(CamsizeFailures, LabelsStatusAndOutputSoFar)
{
	// The out column holds what was printed before the failing request, which must not be lost. In
	// the --fail-once row the 2 picks the second S_CTRL, so the height mode passes and the fps
	// mode fails.
	static const struct {
		std::vector<std::string> camera, args;
		std::string out, err;
	} table[] = {
		{ { "--fail", "VIDIOC_S_CTRL:EIO" }, { "-H", "1", "-f", "1" }, "",
		    perror_text("ioctl Height", EIO) },
		{ { "--fail-once", "VIDIOC_S_CTRL:EINVAL:2" }, { "-H", "1", "-f", "1", "-s" },
		    "", perror_text("ioctl fps", EINVAL) },
		{ { "--fail", "IOCTL_SCAN:EBUSY" }, { "-s", "-w", "320" }, "",
		    perror_text("ioctl scan", EBUSY) },
		{ { "--fail", "VIDIOC_G_FMT:EIO" }, { "-s", "-w", "320" },
		    "scan height=480\n", perror_text("ioctl get format", EIO) },
		{ { "--fail", "VIDIOC_TRY_FMT:EINVAL" }, { "-w", "320" }, report_640,
		    perror_text("ioctl try format", EINVAL) },
		{ { "--fail", "VIDIOC_S_FMT:EBUSY" }, { "-w", "640" },
		    report_640 + "Try w=640x480\n " + report_640,
		    perror_text("ioctl set format", EBUSY) },
		{ { "--fail", "open:EACCES" }, { "-s" }, "",
		    perror_text("open", EACCES) },
		// any errno with a name, up to the highest the kernel has
		{ { "--fail", "IOCTL_SCAN:EHOSTDOWN" }, { "-s" }, "",
		    perror_text("ioctl scan", EHOSTDOWN) },
		{ { "--fail", "IOCTL_SCAN:133" }, { "-s" }, "",
		    perror_text("ioctl scan", EHWPOISON) },
	};
	for (const auto &t : table) {
		Camsim cam(t.camera);
		START(cam);
		RunResult r = camsize(cam, t.args);
		EXPECT_EQ(r.status, 2) << t.err;
		EXPECT_EQ(r.out, t.out) << t.err;
		EXPECT_EQ(r.err, t.err);
	}
}

TEST(CamsizeFailures, AFailedFpsModeLeavesTheHeightModeSet)
{
	// The height mode is sent first and accepted; the failure of the second request does not undo
	// it, and the fps mode stays 0.
	Camsim cam({ "--fail-once", "VIDIOC_S_CTRL:EIO:2" });
	START(cam);
	EXPECT_EQ(camsize(cam, { "-H", "2", "-f", "1" }).status, 2);
	EXPECT_NE(cam.state().find("fps_mode=0\nheight_mode=2\n"),
	    std::string::npos);
}

TEST(CamsizeFailures, MissingDevice)
{
	RunResult r = run(CAMSIZE_PATH, { "camsize", "-d", "/nonexistent/video",
	    "-s" });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("open", ENOENT));
	EXPECT_EQ(r.out, "");

	// a repeated -d takes its last value, either way round
	Camsim cam;
	START(cam);
	// The camera comes last here, so the run succeeds only if the missing path before it is never
	// the one opened.
	r = run(CAMSIZE_PATH, { "camsize", "-d", "/nonexistent/video", "-d",
	    cam.device(), "-s" });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "scan height=480\n");
	r = camsize(cam, { "-d", "/nonexistent/video", "-s" });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("open", ENOENT));
}

TEST(CamsizeOutput, FailedWriteIsNotSuccess)
{
	Camsim cam;
	START(cam);
	RunOptions full;
	// /dev/full can be opened like any file, but each write to it fails with ENOSPC.
	full.stdout_path = "/dev/full";

	RunResult r = camsize(cam, { "-s" }, full);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("write", ENOSPC));
	r = camsize(cam, { "-w", "320", "-h", "240" }, full);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("write", ENOSPC));
	// nothing to print: nothing lost
	r = camsize(cam, { "-H", "1" }, full);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	// a refused width keeps its status 3, and the loss is told too
	r = camsize(cam, { "-w", "641" }, full);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.err, "Can only set width=640, not 641\n" +
	    perror_text("write", ENOSPC));
	// This width passes the try and is refused after the set, so the second of the two width
	// checks must keep its status 3 as well.
	Camsim other_width({ "--set-width", "352" });
	START(other_width);
	r = camsize(other_width, { "-w", "320", "-h", "240" }, full);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.err, "Have set width=352, not 320\n" +
	    perror_text("write", ENOSPC));

	// a request failing after a lost line: the request's errno is told,
	// not the failed write's
	Camsim failing({ "--fail", "VIDIOC_G_FMT:EIO" });
	START(failing);
	r = camsize(failing, { "-s", "-w", "320" }, full);
	EXPECT_EQ(r.status, 2);
	// One message alone is expected, whereas a refused width is followed by the write error.
	EXPECT_EQ(r.err, perror_text("ioctl get format", EIO));
}

// Line-buffered, glibc writes each line inside printf and drops it there
// when the write fails: the final flush then succeeds, and only the
// stream's error flag tells of the loss.
TEST(CamsizeOutput, LineBufferedLossIsAFailure)
{
	if (CAMTOOLS_TOOLS_M32)
		GTEST_SKIP() << "stdbuf's preload is 64-bit: a 32-bit tool "
		    "cannot take it";
	Camsim cam;
	START(cam);
	RunOptions full;
	full.stdout_path = "/dev/full";
	full.env = { "ASAN_OPTIONS=verify_asan_link_order=0" };	// stdbuf preloads
	// stdbuf starts camsize with stdout set to line buffering. Without it, output to something
	// other than a terminal is fully buffered and a short report fails at the final flush, which
	// the test above covers.
	RunResult r = run("/usr/bin/stdbuf", { "stdbuf", "-oL", CAMSIZE_PATH,
	    "-d", cam.device(), "-s" }, full);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("write", ENOSPC));
	// a refused width keeps its status 3, and the loss is told too
	r = run("/usr/bin/stdbuf", { "stdbuf", "-oL", CAMSIZE_PATH,
	    "-d", cam.device(), "-w", "641" }, full);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.err, "Can only set width=640, not 641\n" +
	    perror_text("write", ENOSPC));
}

TEST(CamsizeOutput, OptionsReadTheSameUnderPosixlyCorrect)
{
	Camsim cam;
	START(cam);
	RunOptions posix;
	posix.env = { "POSIXLY_CORRECT=1" };

	// Under POSIXLY_CORRECT getopt would stop at "x" and read no size, but the leading "-" of the
	// option string takes precedence. The get with 320x240 in the log shows that the options after
	// the operand were read.
	RunResult r = camsize(cam, { "x", "-w", "320", "-h", "240" }, posix);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(cam.log().find(fmt_line("VIDIOC_G_FMT", 320, 240, "YUYV")),
	    std::string::npos) << cam.log();
	r = camsize(cam, { "x", "-q" }, posix);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, getopt_text("camsize", optstring, { "-q" }) + usage2);
}

TEST(CamsizeOutput, MessagesFollowTheReportLinesBeforeThem)
{
	// With both streams in one, r.out shows their real order. Report lines are buffered when
	// stdout is no terminal, so a message written to stderr without flushing them first would come
	// out ahead of them.
	RunOptions merged;
	merged.merge = true;
	{
		Camsim cam;
		START(cam);
		RunResult r = camsize(cam, { "-w", "641" }, merged);
		EXPECT_EQ(r.status, 3);
		EXPECT_EQ(r.out, report_640 + "Try w=641x480\n " + report_640 +
		    "Can only set width=640, not 641\n");
	}
	{
		Camsim cam({ "--fail", "VIDIOC_S_FMT:EIO" });
		START(cam);
		RunResult r = camsize(cam, { "-s", "-w", "640" }, merged);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "scan height=480\n" + report_640 +
		    "Try w=640x480\n " + report_640 +
		    perror_text("ioctl set format", EIO));
	}
	{
		// The try still answers 640, so the report runs on to its line; the 320 shows only after
		// the set, and the message takes the place of the "Got" line.
		Camsim cam({ "--set-width", "320" });
		START(cam);
		RunResult r = camsize(cam, { "-w", "640" }, merged);
		EXPECT_EQ(r.status, 3);
		EXPECT_EQ(r.out, report_640 + "Try w=640x480\n " + report_640 +
		    "Have set width=320, not 640\n");
	}
}

} // namespace
