// SPDX-License-Identifier: ISC
// camsim's clients of another kind: 32-bit processes.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// The 32-bit format record is 204 bytes.
const unsigned long S_CTRL = 0xC008561C, G_FMT_32BIT = 0xC0CC5604,
    S_FMT_32BIT = 0xC0CC5605, TRY_FMT_32BIT = 0xC0CC5640;

// A 64-bit process entering the kernel through int 0x80 is a 32-bit
// client to the kernel; its pointers must lie below 4 GiB.
long
ioctl32(int fd, unsigned long request, void *arg)
{
	long ret;

	__asm__ volatile("int $0x80" : "=a"(ret)
	    : "a"(54), "b"(fd), "c"(request), "d"(arg) : "memory");
	return ret;
}

TEST(CamsimClients, ThirtyTwoBitRequestsAreLoggedAndAnsweredAsNative)
{
	Camsim cam;
	START(cam);
	int fd = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	ASSERT_NE(low, MAP_FAILED);
	uint32_t *ctrl = (uint32_t *)low;
	ctrl[0] = 0x08000001;
	ctrl[1] = 2;
	EXPECT_EQ(ioctl32(fd, S_CTRL, ctrl), 0);
	// The format requests carry the 32-bit record: the type, then the
	// pix fields at 4 (at 8 in a 64-bit one).  Each goes to the driver
	// as the native request, as a 64-bit kernel's compat layer sends it.
	uint32_t *fmt = (uint32_t *)((unsigned char *)low + 64);
	memset(fmt, 0xa5, 204);
	fmt[0] = 1;		// capture
	EXPECT_EQ(ioctl32(fd, G_FMT_32BIT, fmt), 0);
	EXPECT_EQ(fmt[0], 1u);
	EXPECT_EQ(fmt[1], 640u);	// width
	EXPECT_EQ(fmt[2], 480u);	// height
	EXPECT_EQ(fmt[5], 640u * 2);	// bytesperline, YUYV
	EXPECT_EQ(fmt[50], 0u);	// the record's last word, cleared
	fmt[1] = 320;
	fmt[2] = 240;
	fmt[5] = 0;
	EXPECT_EQ(ioctl32(fd, TRY_FMT_32BIT, fmt), 0);
	EXPECT_EQ(ioctl32(fd, S_FMT_32BIT, fmt), 0);
	EXPECT_EQ(fmt[1], 320u);
	EXPECT_EQ(fmt[5], 320u * 2);
	// A 64-bit client's request of that number is no request of V4L2's.
	EXPECT_EQ(ioctl(fd, G_FMT_32BIT, fmt), -1);
	EXPECT_EQ(errno, ENOTTY);
	munmap(low, 4096);
	close(fd);

	std::vector<std::string> log = cam.requests();
	ASSERT_EQ(log.size(), 6u);
	EXPECT_EQ(log[0], "open O_RDONLY");
	EXPECT_EQ(log[1], "VIDIOC_S_CTRL id=0x08000001 value=2");
	EXPECT_EQ(log[2].rfind("VIDIOC_G_FMT type=1 width=2779096485 ", 0), 0u)
	    << log[2];
	EXPECT_EQ(log[3].rfind("VIDIOC_TRY_FMT type=1 width=320 height=240 ", 0),
	    0u) << log[3];
	EXPECT_EQ(log[4].rfind("VIDIOC_S_FMT type=1 width=320 height=240 ", 0),
	    0u) << log[4];
	EXPECT_EQ(log[5], "unknown cmd=0xc0cc5604");
	EXPECT_NE(cam.state().find("height_mode=2\n"), std::string::npos);
	EXPECT_NE(cam.state().find("format width=320 height=240 "),
	    std::string::npos)
	    << cam.state();
}
} // namespace
