// SPDX-License-Identifier: ISC
// The tools need libc alone: no C++ runtime, libm or libgcc_s, and no
// static constructors.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

static std::string
command_output(const std::string &cmd)
{
	std::string out;
	char buf[512];
	FILE *p = popen(cmd.c_str(), "r");

	if (p == nullptr)
		return out;
	while (fgets(buf, sizeof(buf), p))
		out += buf;
	EXPECT_EQ(pclose(p), 0) << cmd;
	return out;
}

static const char *const tools[] = { CAMSIZE_PATH, CAMWINDOW_PATH,
    CAMCONFIG_PATH };

TEST(Linkage, ToolsNeedOnlyLibc)
{
	for (const char *tool : tools) {
		std::set<std::string> needed;
		for (const std::string &l : lines(command_output(
		    std::string("readelf -d ") + tool))) {
			size_t a = l.find("(NEEDED)"), b = l.find('['),
			    e = l.find(']');
			if (a != std::string::npos && b != std::string::npos &&
			    e > b)
				needed.insert(l.substr(b + 1, e - b - 1));
		}
		if (CAMTOOLS_STATIC) {
			EXPECT_TRUE(needed.empty()) << tool << " is not static";
			continue;
		}
		EXPECT_FALSE(needed.empty()) << tool << ": no NEEDED read";
		for (const std::string &lib : needed) {
			bool ok = lib.rfind("libc.so.", 0) == 0 ||
			    lib.rfind("ld-linux", 0) == 0;
			// The sanitizer runtimes come with a sanitizer build.
			if (CAMTOOLS_SANITIZE)
				ok |= lib.rfind("libasan.so", 0) == 0 ||
				    lib.rfind("libubsan.so", 0) == 0;
			EXPECT_TRUE(ok) << tool << " needs " << lib;
		}
	}
}

// A static tool runs where there is no C library at all: no interpreter,
// and small enough for a board's initramfs: within 48 KiB of code and data
// (text, data and bss, as size counts them), on x86-64 as on aarch64,
// whose files are larger for their 64 KiB segment alignment.
TEST(Linkage, StaticToolsAreSelfContainedAndSmall)
{
	if (!CAMTOOLS_STATIC)
		GTEST_SKIP() << "a dynamic build";
	for (const char *tool : tools) {
		EXPECT_EQ(command_output(std::string("readelf -l ") + tool).find(
		    "interpreter"), std::string::npos) << tool;
		std::vector<std::string> out = lines(command_output(
		    std::string("size ") + tool));
		ASSERT_EQ(out.size(), 2u) << tool;
		unsigned long text = 0, data = 0, bss = 0, total = 0;
		ASSERT_EQ(sscanf(out[1].c_str(), "%lu %lu %lu %lu", &text, &data,
		    &bss, &total), 4) << out[1];
		EXPECT_EQ(total, text + data + bss);
		EXPECT_LE(total, 48u * 1024) << tool;
	}
}

// Hardened as Debian builds: read-only relocations bound at start, and the
// checked variants of the C library's string and print functions.
TEST(Linkage, DynamicProgramsAreHardened)
{
	if (CAMTOOLS_STATIC)
		GTEST_SKIP() << "static tools have no dynamic relocations";
	for (const char *prog : { CAMSIZE_PATH, CAMWINDOW_PATH, CAMCONFIG_PATH,
	    CAMSIM_PATH }) {
		EXPECT_NE(command_output(std::string("readelf -l ") + prog).find(
		    "GNU_RELRO"), std::string::npos) << prog;
		EXPECT_NE(command_output(std::string("readelf -d ") + prog).find(
		    "BIND_NOW"), std::string::npos) << prog;
	}
	if (CAMTOOLS_SANITIZE)
		return;		// a debug build: fortification needs the optimiser
	for (const char *tool : { CAMSIZE_PATH, CAMWINDOW_PATH }) {
		std::string syms = command_output(std::string("nm -D ") + tool);
		EXPECT_NE(syms.find("__printf_chk"), std::string::npos)
		    << tool << " is not fortified";
	}
}

TEST(Linkage, NoStaticConstructorsOrCxxRuntime)
{
	if (CAMTOOLS_SANITIZE)
		GTEST_SKIP() << "the sanitizers add constructors of their own";
	for (const char *tool : tools) {
		std::string syms = command_output(std::string("nm ") + tool);
		EXPECT_EQ(syms.find("_GLOBAL__sub_I"), std::string::npos) << tool;
		for (const char *sym : { "__cxa_atexit", "__cxa_guard",
		    "__cxa_throw", "__cxa_begin_catch", "__gxx_personality",
		    "_Unwind_", "_ZNSt", "_Znwm", "_ZdlPv" })
			EXPECT_EQ(syms.find(sym), std::string::npos)
			    << tool << " refers to " << sym;
	}
}
