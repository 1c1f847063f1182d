// SPDX-License-Identifier: ISC
// The code the tools share: pixel-format names and number conversion.
#include <limits.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "cli.h"
#include "pixel_format_names.h"

// Checks strformat(), which names a pixel-format code, and getnum(), which reads an int from text.
// fourcc() packs four characters into a code, the first in the lowest byte, so "YUYV" gives
// 0x56595559.
static uint32_t
fourcc(const char c[4])
{
	// Going through unsigned char keeps a character above 0x7f from spreading its sign over the
	// higher bytes.
	return (uint32_t)(unsigned char)c[0] | (uint32_t)(unsigned char)c[1] << 8 |
	    (uint32_t)(unsigned char)c[2] << 16 | (uint32_t)(unsigned char)c[3] << 24;
}

TEST(Strformat, NamesEveryTableCode)
{
	static const struct {
		uint32_t code;
		const char *chars;
		const char *name;
	} table[] = {
		{ 0x33524742, "BGR3", "V4L2_PIX_FMT_BGR24" },
		{ 0x33424752, "RGB3", "V4L2_PIX_FMT_RGB24" },
		{ 0x56595559, "YUYV", "V4L2_PIX_FMT_YUYV" },
		{ 0x32315559, "YU12", "V4L2_PIX_FMT_YUV420" },
		{ 0x59455247, "GREY", "V4L2_PIX_FMT_GRAY" },
		{ 0x20363159, "Y16 ", "V4L2_PIX_FMT_Y16" },
		{ 0x42474752, "RGGB", "V4L2_PIX_FMT_SRGGB" },
	};
	for (const auto &t : table) {
		// The code and its characters are written out separately, so a slip in either shows here
		// before the name is checked.
		EXPECT_EQ(fourcc(t.chars), t.code) << t.chars;
		EXPECT_STREQ(strformat(t.code), t.name) << t.chars;
	}
}

TEST(Strformat, UnnamedCodesAreUnknown)
{
	static const uint32_t codes[] = {
		0,
		fourcc("Y16\0"),	// Y16 with a zero fourth byte
		fourcc("BA81"),		// BGGR, a Bayer order without a name
		fourcc("GBRG"),
		fourcc("GRBG"),
		fourcc("UYVY"),
		fourcc("yuyv"),
		0xffffffff,
	};
	for (uint32_t c : codes)
		EXPECT_STREQ(strformat(c), "Unknown") << std::hex << c;
}

TEST(Getnum, ReadsAsAtoiWithinIntRange)
{
	static const char *const texts[] = {
		"0", "640", "-1", "-2", "+7", "  42", "\t\n 13x", "12abc", "abc",
		"", "-", "+", " -5 ", "2147483647", "-2147483648", "0x10", "1e3",
		"007",
	};
	// atoi is a usable yardstick only for values that fit an int; beyond that its result is
	// undefined, so the clamping test spells out its values.
	for (const char *t : texts)
		EXPECT_EQ(getnum(t), atoi(t)) << '"' << t << '"';
}

TEST(Getnum, ClampsBeyondIntRange)
{
	// The rows start one past each end of the range. The longest numbers overflow 64 bits as well,
	// so clamping must also hold where a wider integer type runs out.
	static const struct {
		const char *text;
		int value;
	} table[] = {
		{ "2147483648", INT_MAX },
		{ "4294967295", INT_MAX },	// atoi wraps this to -1
		{ "4294967296", INT_MAX },	// and this to 0
		{ "99999999999", INT_MAX },
		{ "99999999999999999999999", INT_MAX },
		{ "-2147483649", INT_MIN },
		{ "-99999999999999999999999", INT_MIN },
		{ " +4294967295junk", INT_MAX },
	};
	for (const auto &t : table)
		EXPECT_EQ(getnum(t.text), t.value) << t.text;
}
