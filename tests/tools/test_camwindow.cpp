// SPDX-License-Identifier: ISC
// camwindow against camsim: status reports and crop changes.
#include <gtest/gtest.h>

#include "tool_helpers.h"

namespace {

// Runs the camwindow program against a simulated camera and compares exit status, the exact text
// it prints and, in some tests, the requests the camera received. A test gives a Camsim the
// options of its scenario, starts it, then calls camwindow(), which names the device for the tool
// and hands back a RunResult. The expected text is built from fmt_640 and crop_report(), the
// expected requests from queries. The camera must be started before the tool runs, and its log or
// state is read only afterwards.
const char optstring[] = "-d:t:l:h:w:c";
const char usage[] = "Usage: camwindow [-c] [-d device] [-l left] [-t top] "
    "[-h height] [-w width]\n";
// YUYV takes 2 bytes a pixel: 640 * 2 = 1280 a line, and 1280 * 480 = 614400 for the image.
// Changing the crop leaves the format alone, so the same line is expected in both reports.
const std::string fmt_640 = "\tFMT: Type=1, Fmt=V4L2_PIX_FMT_YUYV, 640x480, "
    "Bpl=1280, Size=614400\n";

std::string
crop_report(long left, long top, long w, long h)
{
	return "\tCROP: Type=1, left=" + std::to_string(left) + ", top=" +
	    std::to_string(top) + ", size=" + std::to_string(w) + "x" +
	    std::to_string(h) + "\n";
}

// The two queries of one report, as camwindow sends them.
const std::vector<std::string> queries = {
	fmt_line("VIDIOC_G_FMT", 0, 0, "YUYV"),
	crop_line("VIDIOC_G_CROP", 0, 0, 0, 0),
};

RunResult
camwindow(const Camsim &cam, const std::vector<std::string> &args,
    const RunOptions &opts = {})
{
	return run(CAMWINDOW_PATH, with_device("camwindow", cam, args), opts);
}

TEST(CamwindowUsage, OneTextForEveryUsageError)
{
	expect_usage_errors(CAMWINDOW_PATH, "camwindow", optstring, usage, usage, {
		{ "-x" },
		{ "-l" },
		{ "-w", "5", "-s", "-q" },
	});

	// The program run is still CAMWINDOW_PATH; only argv[0] differs, so the usage text must take
	// its name from there.
	RunResult r = run(CAMWINDOW_PATH, { "/opt/cw" });
	EXPECT_EQ(r.err, "Usage: /opt/cw [-c] [-d device] [-l left] [-t top] "
	    "[-h height] [-w width]\n");
}

TEST(CamwindowReport, InitialOnlyWithoutAChange)
{
	for (const std::vector<std::string> &args :
	    { std::vector<std::string>{ "-c" }, std::vector<std::string>{},
	    std::vector<std::string>{ "x", "-c", "y" } }) {
		// This crop is not the full frame, so the report can match only if its numbers come from
		// the driver.
		Camsim cam({ "--crop", "8,4,600,400" });
		START(cam);
		RunResult r = camwindow(cam, args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "Initial Status\n" + fmt_640 +
		    crop_report(8, 4, 600, 400));
		std::vector<std::string> want = { "open O_RDONLY" };
		want.insert(want.end(), queries.begin(), queries.end());
		// The whole list is compared, so a set request or a second round of queries would fail the
		// test.
		EXPECT_EQ(cam.requests(), want);
	}
}

TEST(CamwindowCrop, SidesGivenReplaceTheQueriedOnes)
{
	static const struct {
		std::vector<std::string> args;
		// The record as the tool sends it. A negative side counts as not given, yet the set
		// request still goes out with the queried values; "abc" reads as 0 and is sent as 0.
		long sent[4];	// left, top, width, height
		// What the second query returns once the camera has adjusted the request: a width of 0
		// becomes 16, and 321 becomes 322. A width of 2147483647 is cut to 640, which fits only if
		// left moves from 8 to 0.
		long applied[4];
	} table[] = {
		// each side alone, the others sent back as queried
		{ { "-l", "16" }, { 16, 4, 600, 400 }, { 16, 4, 600, 400 } },
		{ { "-t", "20" }, { 8, 20, 600, 400 }, { 8, 20, 600, 400 } },
		{ { "-w", "320" }, { 8, 4, 320, 400 }, { 8, 4, 320, 400 } },
		{ { "-h", "240" }, { 8, 4, 600, 240 }, { 8, 4, 600, 240 } },
		// 0 is a side given, for each of the four
		{ { "-l", "0" }, { 0, 4, 600, 400 }, { 0, 4, 600, 400 } },
		{ { "-t", "0" }, { 8, 0, 600, 400 }, { 8, 0, 600, 400 } },
		{ { "-w", "0" }, { 8, 4, 0, 400 }, { 8, 4, 16, 400 } },
		{ { "-h", "0" }, { 8, 4, 600, 0 }, { 8, 4, 600, 16 } },
		{ { "-l", "0", "-t", "2", "-w", "320", "-h", "240" },
		    { 0, 2, 320, 240 }, { 0, 2, 320, 240 } },
		{ { "-l", "-5" }, { 8, 4, 600, 400 }, { 8, 4, 600, 400 } },
		{ { "-w", "320", "-w", "160" }, { 8, 4, 160, 400 }, { 8, 4, 160, 400 } },
		{ { "-w", "abc" }, { 8, 4, 0, 400 }, { 8, 4, 16, 400 } },	// the least
		{ { "-w", "321", "-h", "201" }, { 8, 4, 321, 201 },
		    { 8, 4, 322, 202 } },	// sides to the nearest even
		{ { "x", "y", "-t", "10" }, { 8, 10, 600, 400 }, { 8, 10, 600, 400 } },
		{ { "-w", "-2", "-h", "-9" }, { 8, 4, 600, 400 }, { 8, 4, 600, 400 } },
		{ { "-h", "-1", "-t", "-100" }, { 8, 4, 600, 400 }, { 8, 4, 600, 400 } },
		// beyond the int range: clamped, not wrapped to 0
		{ { "-w", "4294967296" }, { 8, 4, 2147483647, 400 },
		    { 0, 4, 640, 400 } },
	};
	for (const auto &t : table) {
		Camsim cam({ "--crop", "8,4,600,400" });
		START(cam);
		RunResult r = camwindow(cam, t.args);
		const long *a = t.applied;
		// Failures are labelled with the second argument, so each row needs at least two.
		EXPECT_EQ(r.status, 0) << t.args[1] << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "Initial Status\n" + fmt_640 +
		    crop_report(8, 4, 600, 400) + "Final Status\n" + fmt_640 +
		    crop_report(a[0], a[1], a[2], a[3])) << t.args[1];
		std::vector<std::string> want = { "open O_RDONLY" };
		want.insert(want.end(), queries.begin(), queries.end());
		// The set request carries the sides as sent, not as applied, and sits between the two
		// rounds of queries.
		want.push_back(crop_line("VIDIOC_S_CROP", t.sent[0], t.sent[1],
		    t.sent[2], t.sent[3]));
		want.insert(want.end(), queries.begin(), queries.end());
		EXPECT_EQ(cam.requests(), want) << t.args[1];
	}
}

TEST(CamwindowCrop, RoundingDriverStillSucceeds)
{
	Camsim cam({ "--crop-align", "16" });
	START(cam);
	// With an alignment of 16, left 17 becomes 16 and width 321 becomes 320. Top ends at 0, not
	// 32, because the height stays 480 and fills the frame.
	RunResult r = camwindow(cam, { "-l", "17", "-t", "31", "-w", "321" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Initial Status\n" + fmt_640 + crop_report(0, 0, 640, 480) +
	    "Final Status\n" + fmt_640 + crop_report(16, 0, 320, 480));
}

TEST(CamwindowReport, CropFieldsPrintSigned)
{
	// Printed as unsigned, a left of -8 would show as 4294967288.
	Camsim cam({ "--crop", "-8,-4,8192,16" });
	START(cam);
	RunResult r = camwindow(cam, { "-c" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Initial Status\n" + fmt_640 +
	    "\tCROP: Type=1, left=-8, top=-4, size=8192x16\n");
}

TEST(CamwindowFailures, OutputEndsWhereTheFailureStruck)
{
	const std::string initial = "Initial Status\n" + fmt_640 +
	    crop_report(0, 0, 640, 480);
	static const struct {
		std::vector<std::string> camera;
		std::string out_after_initial;	// "-" : not even the initial
		// out is the full expected output when the field above is "-", and is not looked at
		// otherwise. The ":2" rows fail the second call of a query, which belongs to the final
		// report.
		std::string out, err;
	} table[] = {
		{ { "--fail", "VIDIOC_G_FMT:EIO" }, "-", "Initial Status\n",
		    perror_text("ioctl get format", EIO) },
		{ { "--fail", "VIDIOC_G_CROP:EINVAL" }, "-",
		    "Initial Status\n" + fmt_640, perror_text("ioctl get crop", EINVAL) },
		{ { "--fail", "VIDIOC_S_CROP:EBUSY" }, "", "",
		    perror_text("ioctl set crop", EBUSY) },
		{ { "--fail-once", "VIDIOC_G_FMT:EIO:2" }, "Final Status\n", "",
		    perror_text("ioctl get format", EIO) },
		{ { "--fail-once", "VIDIOC_G_CROP:ENODEV:2" },
		    "Final Status\n" + fmt_640, "", perror_text("ioctl get crop", ENODEV) },
		{ { "--fail", "open:EACCES" }, "-", "", perror_text("open", EACCES) },
	};
	for (const auto &t : table) {
		Camsim cam(t.camera);
		START(cam);
		// A side has to be given, or the tool would stop after the initial report and the later
		// failures would not be reached.
		RunResult r = camwindow(cam, { "-l", "32" });
		EXPECT_EQ(r.status, 2) << t.err;
		EXPECT_EQ(r.err, t.err);
		EXPECT_EQ(r.out, t.out_after_initial == "-" ? t.out :
		    initial + t.out_after_initial) << t.err;
	}
}

TEST(CamwindowFailures, CropStaysAppliedWhenTheFinalReportFails)
{
	// The set request comes before the second VIDIOC_G_FMT, so the crop is already in the driver
	// when that query fails, and the tool does not put the old one back.
	Camsim cam({ "--fail-once", "VIDIOC_G_FMT:EIO:2" });
	START(cam);
	EXPECT_EQ(camwindow(cam, { "-l", "32", "-w", "64" }).status, 2);
	EXPECT_NE(cam.state().find("crop left=32 top=0 width=64 height=480"),
	    std::string::npos) << cam.state();
}

TEST(CamwindowFailures, MissingDevice)
{
	RunResult r = run(CAMWINDOW_PATH, { "camwindow", "-d", "/nonexistent" });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, perror_text("open", ENOENT));
}

TEST(CamwindowOutput, FailedWriteIsNotSuccess)
{
	Camsim cam;
	START(cam);
	RunOptions full;
	// Each write to /dev/full fails with ENOSPC, so a tool that ignored output errors would exit
	// with 0 here.
	full.stdout_path = "/dev/full";
	for (const std::vector<std::string> &args :
	    { std::vector<std::string>{ "-c" },
	    std::vector<std::string>{ "-l", "2" } }) {
		RunResult r = camwindow(cam, args, full);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, perror_text("write", ENOSPC));
	}
}

TEST(CamwindowOutput, OptionsReadTheSameUnderPosixlyCorrect)
{
	Camsim cam;
	START(cam);
	RunOptions posix;
	// With this variable set, getopt by default stops at the first operand, and "x" would hide "-l
	// 4". The leading '-' in optstring makes it hand operands back in place and read on.
	posix.env = { "POSIXLY_CORRECT=1" };
	RunResult r = camwindow(cam, { "x", "-l", "4" }, posix);
	EXPECT_EQ(r.status, 0);
	// The log shows the request as sent. The state would not do, since a crop 640 wide cannot keep
	// a left of 4.
	EXPECT_NE(cam.log().find(crop_line("VIDIOC_S_CROP", 4, 0, 640, 480)),
	    std::string::npos) << cam.log();
}

TEST(CamwindowOutput, MessagesFollowTheReportLinesBeforeThem)
{
	Camsim cam({ "--fail-once", "VIDIOC_G_CROP:EIO:2" });
	START(cam);
	RunOptions merged;
	// Both streams land in r.out in the order written, so report lines still held in a buffer when
	// the error is printed would come out after it.
	merged.merge = true;
	RunResult r = camwindow(cam, { "-t", "2" }, merged);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "Initial Status\n" + fmt_640 + crop_report(0, 0, 640, 480) +
	    "Final Status\n" + fmt_640 + perror_text("ioctl get crop", EIO));
}

} // namespace
