// SPDX-License-Identifier: ISC
// Shared pieces of the tools' end-to-end tests.
#ifndef TOOL_HELPERS_H
#define TOOL_HELPERS_H

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

// argv for a tool run: its name, "-d" and the camera's device, then args.
inline std::vector<std::string>
with_device(const char *name, const Camsim &cam,
    const std::vector<std::string> &args)
{
	std::vector<std::string> argv = { name, "-d", cam.device() };

	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

// The log lines of a G_FMT/TRY_FMT/S_FMT record.
inline std::string
fmt_line(const char *request, unsigned width, unsigned height,
    const std::string &pixfmt, const std::string &rest =
    "field=0 bytesperline=0 sizeimage=0 colorspace=0 priv=0")
{
	return std::string(request) + " type=1 width=" + std::to_string(width) +
	    " height=" + std::to_string(height) + " pixelformat=" + pixfmt +
	    " " + rest;
}

inline std::string
crop_line(const char *request, long left, long top, unsigned long width,
    unsigned long height)
{
	return std::string(request) + " type=1 left=" + std::to_string(left) +
	    " top=" + std::to_string(top) + " width=" + std::to_string(width) +
	    " height=" + std::to_string(height);
}

// The texts of the C library the tools were built with (glibc's or
// musl's), asked of a helper built the same way.
inline std::string
strerror_text(int err)
{
	static std::map<int, std::string> known;

	if (!known.count(err)) {
		std::string text = run(LIBC_TEXTS_PATH, { "libc_texts",
		    "strerror", std::to_string(err) }).out;
		known[err] = text.substr(0, text.find('\n'));
	}
	return known[err];
}

// What perror(label) prints for err.
inline std::string
perror_text(const std::string &label, int err)
{
	return label + ": " + strerror_text(err) + "\n";
}

// getopt's diagnostic for args (after the program's name).
inline std::string
getopt_text(const std::string &prog, const char *optstring,
    const std::vector<std::string> &args)
{
	std::vector<std::string> argv = { prog, "getopt", optstring };

	argv.insert(argv.end(), args.begin(), args.end());
	return run(LIBC_TEXTS_PATH, argv).err;
}

// A run without arguments prints bare_usage; each bad command line (after
// "-d device") prints getopt's diagnostic and then usage.  All exit 1 with
// nothing opened.
inline void
expect_usage_errors(const char *program, const char *name,
    const char *optstring, const std::string &bare_usage,
    const std::string &usage, const std::vector<std::vector<std::string>> &cases)
{
	Camsim cam;
	START(cam);
	for (const std::vector<std::string> &args : cases) {
		std::string diagnostic = getopt_text(name, optstring, args);
		RunResult r = run(program, with_device(name, cam, args));
		EXPECT_FALSE(diagnostic.empty()) << args[0];
		EXPECT_EQ(r.status, 1) << diagnostic;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, diagnostic + usage);
	}
	EXPECT_EQ(cam.log(), "") << "a usage error opened the device";

	RunResult r = run(program, { name });
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, bare_usage);
}

#endif
