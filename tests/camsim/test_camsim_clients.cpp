// SPDX-License-Identifier: ISC
// camsim's clients of another kind: 32-bit processes.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

const unsigned long S_CTRL = 0xC008561C,
    G_FMT_32BIT = 0xC0CC5604;	// the 32-bit record is 204 bytes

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

TEST(CamsimClients, ThirtyTwoBitRequestsAreLoggedAndAnswered)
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
	unsigned char *fmt = (unsigned char *)low + 64;
	fmt[0] = 1;
	EXPECT_EQ(ioctl32(fd, G_FMT_32BIT, fmt), -ENOTTY);
	munmap(low, 4096);
	close(fd);

	std::vector<std::string> log = cam.requests();
	std::vector<std::string> want = { "open O_RDONLY",
	    "VIDIOC_S_CTRL id=0x08000001 value=2", "unknown cmd=0xc0cc5604" };
	EXPECT_EQ(log, want);
	EXPECT_NE(cam.state().find("height_mode=2\n"), std::string::npos);
}
} // namespace
