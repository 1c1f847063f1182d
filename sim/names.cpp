// SPDX-License-Identifier: ISC
#include "names.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera_requests.h"

// Translates between numbers and the text users read or type: ioctl requests, errnos and pixel
// format codes. One table of requests serves both request_name, which looks a command up, and
// fault_target, which accepts the same names plus "open", so a row added here extends both.
// Parsers and printers pair up: what errno_name or fourcc_text prints for a valid value,
// parse_errno or parse_fourcc reads back.
static const struct {
	unsigned cmd;
	const char *name;
} requests[] = {
	{ VIDIOC_S_CTRL, "VIDIOC_S_CTRL" },
	{ VIDIOC_G_FMT, "VIDIOC_G_FMT" },
	{ VIDIOC_TRY_FMT, "VIDIOC_TRY_FMT" },
	{ VIDIOC_S_FMT, "VIDIOC_S_FMT" },
	{ VIDIOC_G_CROP, "VIDIOC_G_CROP" },
	{ VIDIOC_S_CROP, "VIDIOC_S_CROP" },
	{ IOCTL_SCAN, "IOCTL_SCAN" },
	{ IOCTL_SETTINGS, "IOCTL_SETTINGS" },
};

// The kernel passes back errnos up to 4095 from a FUSE reply, but only
// the ones with a name mean anything to a client; glibc knows them all.
static const int max_errno = 4095;

const char *
request_name(unsigned cmd)
{
	for (const auto &r : requests)
		if (r.cmd == cmd)
			return r.name;
	return nullptr;
}

bool
fault_target(const std::string &name)
{
	if (name == "open")
		return true;
	for (const auto &r : requests)
		if (name == r.name)
			return true;
	return false;
}

// An errno without a name comes back in decimal; the lower bound matters, as glibc names 0 too, as
// "0".
std::string
errno_name(int err)
{
	const char *name = err > 0 && err <= max_errno ? strerrorname_np(err) :
	    nullptr;

	return name ? name : std::to_string(err);
}

// 0 means not an errno, for empty text as well.
int
parse_errno(const std::string &text)
{
	if (text.empty())
		return 0;
	if (text.find_first_not_of("0123456789") == std::string::npos) {
		// Four digits hold max_errno and keep strtol from overflowing; "00005" is refused, "0005"
		// is 5.
		int err = text.size() <= 4 ?
		    (int)strtol(text.c_str(), nullptr, 10) : 0;

		return err > 0 && err <= max_errno && strerrorname_np(err) ?
		    err : 0;
	}
	// Second names of errnos, which glibc does not give back.
	static const struct {
		const char *name;
		int err;
	} aliases[] = {
		{ "ENOTSUP", ENOTSUP },
		{ "EWOULDBLOCK", EWOULDBLOCK },
		{ "EDEADLOCK", EDEADLOCK },
	};
	for (const auto &a : aliases)
		if (text == a.name)
			return a.err;
	for (int err = 1; err <= max_errno; err++) {
		const char *name = strerrorname_np(err);

		if (name && text == name)
			return err;
	}
	return 0;
}

std::string
fourcc_text(uint32_t code)
{
	std::string s;
	char buf[16];

	// Lowest byte first: 0x56595559 gives "YUYV". One byte that is no letter or digit, a padding
	// blank included, turns the whole code to hex.
	for (int i = 0; i < 4; i++) {
		char c = (char)(code >> (8 * i));

		if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
		    (c >= '0' && c <= '9'))) {
			snprintf(buf, sizeof(buf), "0x%08x", code);
			return buf;
		}
		s += c;
	}
	return s;
}

bool
parse_fourcc(const std::string &text, uint32_t *code)
{
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		char *end;
		unsigned long v;

		// hex digits only: strtoul would also take a sign or blanks
		if (text.size() > 10 ||
		    text.find_first_not_of("0123456789abcdefABCDEF", 2) !=
		    std::string::npos)
			return false;
		v = strtoul(text.c_str() + 2, &end, 16);
		*code = (uint32_t)v;
		return true;
	}
	if (text.empty() || text.size() > 4)
		return false;
	*code = 0;
	// Short text is padded with blanks: "Y8" becomes 0x20203859.
	for (int i = 0; i < 4; i++) {
		unsigned char c = i < (int)text.size() ? text[i] : ' ';

		if (c < 0x20 || c > 0x7e)
			return false;
		*code |= (uint32_t)c << (8 * i);
	}
	return true;
}
