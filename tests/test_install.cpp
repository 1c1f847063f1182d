// SPDX-License-Identifier: ISC
// cmake --install into a temporary DESTDIR, and the Debian package.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// Installs the build tree into a temporary directory, builds the Debian package in another, and
// looks in both for the four programs and their manual pages. Each test drives outside commands
// through one shell helper, whose output string is reused from call to call and shown when a step
// fails. The last line of each test removes its directory.
const char *const programs[] = { "camsize", "camwindow", "camconfig", "camsim" };

// Runs a shell command; its status and all it printed.
int
shell(const std::string &cmd, std::string *out)
{
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	char buf[512];

	out->clear();
	if (p == nullptr)
		return -1;
	while (fgets(buf, sizeof(buf), p))
		*out += buf;
	// This is the raw wait status, not the exit code: 0 still means success, but an exit code of 1
	// arrives as 256.
	return pclose(p);
}

std::string
scratch(void)
{
	char tmpl[] = "/tmp/camtools-install-XXXXXX";

	// mkdtemp writes the name into the array, so it must be writable. The empty string of a
	// failure is caught by the callers before it can become part of a path.
	return mkdtemp(tmpl) ? tmpl : "";
}

TEST(Install, ProgramsAndPagesUnderDestdir)
{
	std::string dest = scratch(), out;
	ASSERT_FALSE(dest.empty());
	ASSERT_EQ(shell("DESTDIR=" + dest + " cmake --install " BUILD_DIR
	    " --prefix /opt/cam", &out), 0) << out;

	for (const char *p : programs) {
		struct stat st;
		std::string bin = dest + "/opt/cam/bin/" + p;
		std::string page = dest + "/opt/cam/share/man/man1/" + p + ".1";
		ASSERT_EQ(stat(bin.c_str(), &st), 0) << bin;
		EXPECT_TRUE(st.st_mode & S_IXUSR) << bin;
		ASSERT_EQ(stat(page.c_str(), &st), 0) << page;
		EXPECT_EQ(shell("groff -man -ww -z " + page, &out), 0) << page;
		EXPECT_EQ(out, "") << page;
	}

	// The installed tools run.
	RunResult r = run(dest + "/opt/cam/bin/camsize", { "camsize" });
	EXPECT_EQ(r.status, 1);
	shell("rm -rf " + dest, &out);
}

TEST(Install, DebianPackageHoldsProgramsAndPages)
{
	std::string dir = scratch(), out;
	ASSERT_FALSE(dir.empty());
	ASSERT_EQ(shell("cd " + dir + " && cpack -G DEB --config " BUILD_DIR
	    "/CPackConfig.cmake", &out), 0) << out;
	ASSERT_EQ(shell("cd " + dir + " && ls *.deb", &out), 0) << out;
	std::string deb = dir + "/" + out.substr(0, out.find('\n'));

	ASSERT_EQ(shell("dpkg-deb -c " + deb, &out), 0) << out;
	for (const char *p : programs) {
		// The newline pins the end of the program's name; the page below has none, so a compressed
		// ".1.gz" matches too.
		EXPECT_NE(out.find(std::string("./usr/bin/") + p + "\n"),
		    std::string::npos) << p << "\n" << out;
		EXPECT_NE(out.find(std::string("./usr/share/man/man1/") + p +
		    ".1"), std::string::npos) << p;
	}
	ASSERT_EQ(shell("dpkg-deb -f " + deb + " Package Depends", &out), 0);
	EXPECT_NE(out.find("Package: camtools"), std::string::npos) << out;
	EXPECT_NE(out.find("libfuse3-3"), std::string::npos) << out;
	shell("rm -rf " + dir, &out);
}

} // namespace
