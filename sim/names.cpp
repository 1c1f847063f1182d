#include "names.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "camera_requests.h"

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

static const struct {
	int err;
	const char *name;
} errnos[] = {
	{ EPERM, "EPERM" }, { ENOENT, "ENOENT" }, { EINTR, "EINTR" },
	{ EIO, "EIO" }, { ENXIO, "ENXIO" }, { EBADF, "EBADF" },
	{ EAGAIN, "EAGAIN" }, { ENOMEM, "ENOMEM" }, { EACCES, "EACCES" },
	{ EFAULT, "EFAULT" }, { EBUSY, "EBUSY" }, { ENODEV, "ENODEV" },
	{ EINVAL, "EINVAL" }, { ENOSPC, "ENOSPC" }, { ENOTTY, "ENOTTY" },
	{ EPIPE, "EPIPE" }, { ERANGE, "ERANGE" }, { ENODATA, "ENODATA" },
	{ ETIMEDOUT, "ETIMEDOUT" }, { EOVERFLOW, "EOVERFLOW" },
};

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

std::string
errno_name(int err)
{
	for (const auto &e : errnos)
		if (e.err == err)
			return e.name;
	return std::to_string(err);
}

int
parse_errno(const std::string &text)
{
	for (const auto &e : errnos)
		if (text == e.name)
			return e.err;
	if (text.empty() || text.size() > 4 ||
	    text.find_first_not_of("0123456789") != std::string::npos)
		return 0;
	return atoi(text.c_str());
}

std::string
fourcc_text(uint32_t code)
{
	std::string s;
	char buf[16];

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

		if (text.size() > 10)
			return false;
		v = strtoul(text.c_str() + 2, &end, 16);
		if (*end != '\0' || text[2] == '-' || text[2] == '+')
			return false;
		*code = (uint32_t)v;
		return true;
	}
	if (text.empty() || text.size() > 4)
		return false;
	*code = 0;
	for (int i = 0; i < 4; i++) {
		unsigned char c = i < (int)text.size() ? text[i] : ' ';

		if (c < 0x20 || c > 0x7e)
			return false;
		*code |= (uint32_t)c << (8 * i);
	}
	return true;
}
