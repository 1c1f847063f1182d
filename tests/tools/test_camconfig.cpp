// SPDX-License-Identifier: ISC
// camconfig against camsim: the settings record it sends.
#include <gtest/gtest.h>

#include "tool_helpers.h"

namespace {

// Runs camconfig against a simulated camera and checks the settings record it sends, its exit
// status and its error text. The table gives each option set a camera of its own, so that the log
// holds one open and one request. The other tests cover bad options, a failing request, a missing
// device and POSIXLY_CORRECT.
const char optstring[] = "-rwispcd:";
const char usage1[] = "Usage: camconfig [-d device] [-c] [-r | -w | -i] "
    "[-s | -p]\n";
const char usage2[] = "Usage: camconfig [-c] [-d device]  [-r] [-w] [-i] "
    "[-s] [-p]\n";

RunResult
camconfig(const Camsim &cam, const std::vector<std::string> &args,
    const RunOptions &opts = {})
{
	return run(CAMCONFIG_PATH, with_device("camconfig", cam, args), opts);
}

TEST(CamconfigSettings, BytesSentForOptionSets)
{
	// Of -r, -w and -i the last one given wins, and likewise of -s and -p; neither group touches
	// the other. "-ps -iw" therefore ends as s and w: 0x0002 and 0x0800, each sent low byte first,
	// as 02 00 00 08.
	static const struct {
		std::vector<std::string> args;
		const char *sent;
	} table[] = {
		{ { "-r", "-s" }, "rwi_value=0x0001 sp_value=0x0800 bytes=01 00 00 08" },
		{ { "-i", "-p" }, "rwi_value=0x0008 sp_value=0x0400 bytes=08 00 00 04" },
		{ { "-w", "-r" }, "rwi_value=0x0001 sp_value=0x0000 bytes=01 00 00 00" },
		{ { "-r", "-w" }, "rwi_value=0x0002 sp_value=0x0000 bytes=02 00 00 00" },
		{ { "-s", "-p" }, "rwi_value=0x0000 sp_value=0x0400 bytes=00 00 00 04" },
		{ { "-p", "-s" }, "rwi_value=0x0000 sp_value=0x0800 bytes=00 00 00 08" },
		{ { "-ps", "-iw" }, "rwi_value=0x0002 sp_value=0x0800 bytes=02 00 00 08" },
		{ {}, "rwi_value=0x0000 sp_value=0x0000 bytes=00 00 00 00" },
		{ { "-c" }, "rwi_value=0x0000 sp_value=0x0000 bytes=00 00 00 00" },
		{ { "x", "-i", "y", "-s" }, "rwi_value=0x0008 sp_value=0x0800 bytes=08 00 00 08" },
		{ { "x", "y", "-r" }, "rwi_value=0x0001 sp_value=0x0000 bytes=01 00 00 00" },
	};
	for (const auto &t : table) {
		Camsim cam;
		START(cam);
		RunResult r = camconfig(cam, t.args);
		EXPECT_EQ(r.status, 0) << t.sent << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		std::vector<std::string> want = { "open O_RDONLY",
		    std::string("IOCTL_SETTINGS ") + t.sent };
		EXPECT_EQ(cam.requests(), want);
	}
}

TEST(CamconfigUsage, TwoTextsAndGetoptDiagnostics)
{
	expect_usage_errors(CAMCONFIG_PATH, "camconfig", optstring, usage1, usage2, {
		{ "-x" },
		{ "-r", "-x", "-y" },
		{ "-d" },
	});

	RunResult r = run(CAMCONFIG_PATH, { "cc", "-d" });
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, getopt_text("cc", optstring, { "-d" }) + "Usage: cc [-c] "
	    "[-d device]  [-r] [-w] [-i] [-s] [-p]\n");
}

TEST(CamconfigFailures, RequestAndOpen)
{
	Camsim cam({ "--fail", "IOCTL_SETTINGS:EIO" });
	START(cam);
	RunResult r = camconfig(cam, { "-r" });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, perror_text("ioctl setttings", EIO));
	// A successful run logs two entries, the open and the request. Three are expected here, and a
	// second attempt would push the count higher.
	EXPECT_EQ(cam.requests().size(), 3u) << "sent more than once";

	r = run(CAMCONFIG_PATH, { "camconfig", "-d", "/nonexistent", "-r" });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, perror_text("open", ENOENT));
}

TEST(CamconfigOptions, SameUnderPosixlyCorrect)
{
	Camsim cam;
	START(cam);
	RunOptions posix;
	posix.env = { "POSIXLY_CORRECT=1" };
	// The operand comes first on purpose: POSIXLY_CORRECT makes getopt stop at an operand unless
	// the option string starts with "-", as this one does.
	RunResult r = camconfig(cam, { "x", "-w", "-p" }, posix);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(cam.requests().back(),
	    "IOCTL_SETTINGS rwi_value=0x0002 sp_value=0x0400 bytes=02 00 00 04");
}

} // namespace
