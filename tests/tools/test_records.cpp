// SPDX-License-Identifier: ISC
// Every record a tool hands the driver is cleared before it is filled.
// valgrind's memcheck checks each byte that a request passes to the
// kernel, so an uncleared byte fails the run on any machine, whatever the
// stack happened to hold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "tool_helpers.h"

namespace {

TEST(ToolRecords, NoRequestCarriesAnUninitialisedByte)
{
	if (CAMTOOLS_SANITIZE)
		GTEST_SKIP() << "valgrind cannot run a sanitizer build";
	if (CAMTOOLS_TOOLS_M32)
		GTEST_SKIP() << "valgrind starts a 32-bit x86 program only with "
		    "the 32-bit C library's symbols (libc6-dbg:i386)";
	static const struct {
		const char *path, *name;
		std::vector<std::string> args;
		const char *request;	// one that the run must send
	} table[] = {
		{ CAMSIZE_PATH, "camsize", { "-w", "320", "-h", "240" }, "VIDIOC_S_FMT" },
		{ CAMSIZE_PATH, "camsize", { "-H", "1", "-f", "2", "-s" }, "IOCTL_SCAN" },
		{ CAMWINDOW_PATH, "camwindow", { "-c" }, "VIDIOC_G_CROP" },
		{ CAMWINDOW_PATH, "camwindow", { "-l", "16", "-t", "8" }, "VIDIOC_S_CROP" },
		{ CAMCONFIG_PATH, "camconfig", { "-r", "-s" }, "IOCTL_SETTINGS" },
	};
	for (const auto &t : table) {
		Camsim cam;
		START(cam);
		std::vector<std::string> argv = { "valgrind", "--quiet",
		    "--error-exitcode=9", t.path, "-d", cam.device() };
		argv.insert(argv.end(), t.args.begin(), t.args.end());
		RunResult r = run("/usr/bin/valgrind", argv);
		std::string what = std::string(t.name) + " " +
		    testing::PrintToString(t.args);
		EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
		EXPECT_EQ(r.err.find("uninitialised"), std::string::npos)
		    << what << "\n" << r.err;
		// the run reached the request that the case is about
		EXPECT_NE(("\n" + cam.log()).find("\n" + std::string(t.request)),
		    std::string::npos) << what << "\n" << cam.log();
	}
}

} // namespace
