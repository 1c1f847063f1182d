// SPDX-License-Identifier: ISC
// Readers of camsim's log and state: what one open sees under load, the
// memory they take, the log's limit, poll, and readers open at the stop.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

const unsigned long S_CTRL = 0xC008561C, G_FMT = 0xC0D05604;

// Children that each send count requests to the device, then exit.
std::vector<pid_t>
load(const std::string &device, int children, int count)
{
	std::vector<pid_t> pids;

	for (int i = 0; i < children; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(device.c_str(), O_RDONLY);
			unsigned char rec[208] = { 1 };
			for (int n = 0; fd >= 0 && n < count; n++)
				ioctl(fd, G_FMT, rec);
			_exit(fd >= 0 ? 0 : 1);
		}
		pids.push_back(pid);
	}
	return pids;
}

void
reap(const std::vector<pid_t> &pids)
{
	for (pid_t pid : pids) {
		int status;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
}

long
rss_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string key;
	long v = -1;

	while (in >> key)
		if (key == "VmRSS:" && in >> v)
			break;
	return v;
}

// What one open of a file shows through fstat, lseek, mmap and read.
struct Views {
	off_t fstat_size = -1, end = -1;
	std::string mapped, read, tail;
};

Views
views(const std::string &path)
{
	Views v;
	int fd = open(path.c_str(), O_RDONLY);
	struct stat st;

	if (fd < 0 || fstat(fd, &st) != 0)
		return v;
	v.fstat_size = st.st_size;
	v.end = lseek(fd, 0, SEEK_END);
	if (v.end > 20 && lseek(fd, v.end - 20, SEEK_SET) >= 0) {
		char buf[64];
		ssize_t n = read(fd, buf, sizeof(buf));
		v.tail.assign(buf, n > 0 ? (size_t)n : 0);
	}
	if (st.st_size > 0) {
		void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ,
		    MAP_PRIVATE, fd, 0);
		if (p != MAP_FAILED) {
			v.mapped.assign((const char *)p, (size_t)st.st_size);
			munmap(p, (size_t)st.st_size);
		}
	}
	lseek(fd, 0, SEEK_SET);
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		v.read.append(buf, (size_t)n);
	close(fd);
	return v;
}

TEST(CamsimReaders, SizeAndTextAgreeWithinOneOpenUnderLoad)
{
	Camsim cam;
	START(cam);
	std::vector<pid_t> pids = load(cam.device(), 16, 400);
	// the loaders' first requests are in the log before it is looked at
	ASSERT_TRUE(eventually([&] { return cam.log().size() > 20; }));
	for (int i = 0; i < 60; i++) {
		// the log grows between the calls: each view holds what the
		// ones before it saw
		Views v = views(cam.mountpoint() + "/log");
		ASSERT_GT(v.fstat_size, 20);
		ASSERT_GE(v.end, v.fstat_size);
		ASSERT_GE((off_t)v.read.size(), v.end);
		EXPECT_EQ(v.mapped, v.read.substr(0, v.mapped.size()));
		EXPECT_EQ((off_t)v.mapped.size(), v.fstat_size);
		EXPECT_EQ(v.tail.substr(0, 20), v.read.substr((size_t)v.end - 20, 20));
	}
	reap(pids);
}

// The state changes in place; one open reads one copy, and fstat tells
// that copy's size, so that a mapping by it holds the whole text.
TEST(CamsimReaders, StateSizeAgreesWithItsTextWithinOneOpen)
{
	Camsim cam;
	START(cam);
	int state = open((cam.mountpoint() + "/state").c_str(), O_RDONLY);
	ASSERT_GE(state, 0);
	int video = open(cam.device().c_str(), O_RDONLY);
	uint32_t ctrl[2] = { 0x08000001, 1234567 };	// a longer state
	EXPECT_EQ(ioctl(video, S_CTRL, ctrl), 0);
	close(video);

	struct stat st;
	ASSERT_EQ(fstat(state, &st), 0);
	char buf[4096];
	ssize_t n = read(state, buf, sizeof(buf));
	EXPECT_EQ(n, st.st_size);
	void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE,
	    state, 0);
	ASSERT_NE(p, MAP_FAILED);
	std::string mapped((const char *)p, (size_t)st.st_size);
	munmap(p, (size_t)st.st_size);
	close(state);
	EXPECT_EQ(mapped, std::string(buf, n > 0 ? (size_t)n : 0));
	EXPECT_EQ(mapped.find('\0'), std::string::npos);
	EXPECT_NE(cam.state().find("height_mode=1234567\n"), std::string::npos);
}

// fstat tells each open its own copy's size: a later open by another
// process, and a second open by the same one, see the state as it stands
// at their open.
TEST(CamsimReaders, StateSizeIsEachOpensOwn)
{
	Camsim cam;
	START(cam);
	std::string path = cam.mountpoint() + "/state";
	auto size_of = [](int fd) {
		struct stat st;
		return fstat(fd, &st) == 0 ? st.st_size : (off_t)-1;
	};
	int first = open(path.c_str(), O_RDONLY);
	ASSERT_GE(first, 0);
	off_t short_size = size_of(first);
	int video = open(cam.device().c_str(), O_RDONLY);
	uint32_t ctrl[2] = { 0x08000001, 1234567 };	// a longer state
	EXPECT_EQ(ioctl(video, S_CTRL, ctrl), 0);
	close(video);
	off_t long_size = short_size + 6;	// "1234567" for "0"

	// another process opens after the change, while this one holds
	// its open, and holds its own open until this one has looked again
	int pipefd[2], release[2];
	ASSERT_EQ(pipe(pipefd), 0);
	ASSERT_EQ(pipe(release), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(release[1]);
		int fd = open(path.c_str(), O_RDONLY);
		off_t n = fd >= 0 ? size_of(fd) : -1;
		char c;
		bool sent = write(pipefd[1], &n, sizeof(n)) == sizeof(n);
		(void)!read(release[0], &c, 1);	// until the parent's look
		_exit(sent ? 0 : 1);
	}
	close(release[0]);
	off_t other = -1;
	EXPECT_EQ(read(pipefd[0], &other, sizeof(other)), (ssize_t)sizeof(other));
	EXPECT_EQ(other, long_size);
	EXPECT_EQ(size_of(first), short_size);	// the other open is still held
	close(release[1]);
	waitpid(pid, nullptr, 0);
	close(pipefd[0]);
	close(pipefd[1]);

	int second = open(path.c_str(), O_RDONLY);
	ASSERT_GE(second, 0);
	EXPECT_EQ(size_of(second), long_size);
	char buf[4096];
	EXPECT_EQ(read(second, buf, sizeof(buf)), (ssize_t)long_size);
	close(second);
	close(first);
}

TEST(CamsimReaders, ReadersDoNotCopyTheLog)
{
	Camsim cam;
	START(cam);
	reap(load(cam.device(), 4, 5000));	// about 2.5 MB of log
	ASSERT_GT(cam.log().size(), 2000000u);

	long before = rss_kib(cam.pid());
	std::vector<int> fds;
	for (int i = 0; i < 16; i++) {
		int fd = open((cam.mountpoint() + "/log").c_str(), O_RDONLY);
		ASSERT_GE(fd, 0);
		fds.push_back(fd);
	}
	long after = rss_kib(cam.pid());
	for (int fd : fds)
		close(fd);
	// sixteen copies would be 40 MB
	EXPECT_LT(after - before, 4096) << before << " KiB, then " << after;
}

TEST(CamsimReaders, LogLimitStopsTheLogWithALastLine)
{
	Camsim cam({ "--log-limit", "1000" });
	START(cam);
	reap(load(cam.device(), 1, 100));
	std::string log = cam.log();
	const std::string last = "log full: later events are not logged\n";
	EXPECT_LE(log.size(), 1000u);	// the closing line included
	ASSERT_GE(log.size(), last.size());
	EXPECT_EQ(log.substr(log.size() - last.size()), last);
	EXPECT_EQ(log.find("open O_RDONLY\nVIDIOC_G_FMT type=1"), 0u);
	reap(load(cam.device(), 1, 10));
	EXPECT_EQ(cam.log(), log);

	// room for the closing line alone: the first event is not kept
	Camsim tight({ "--log-limit", "40" });
	START(tight);
	reap(load(tight.device(), 1, 1));
	EXPECT_EQ(tight.log(), last);

	// an event that leaves exactly room for the closing line is kept
	Camsim edge({ "--log-limit", "52" });
	START(edge);
	reap(load(edge.device(), 1, 1));
	EXPECT_EQ(edge.log(), "open O_RDONLY\n" + last);
	EXPECT_EQ(edge.log().size(), 52u);
}

// Under LeakSanitizer a camsim that leaked exits non-zero.
TEST(CamsimReaders, StopsCleanlyWithReadersOpenAndAfterPoll)
{
	Camsim cam;
	START(cam);
	int log = open((cam.mountpoint() + "/log").c_str(), O_RDONLY);
	int state = open((cam.mountpoint() + "/state").c_str(), O_RDONLY);
	int video = open(cam.device().c_str(), O_RDONLY);
	ASSERT_GE(log, 0);
	ASSERT_GE(state, 0);
	ASSERT_GE(video, 0);

	// not streaming: an error at once, as a capture driver answers
	struct pollfd p = { video, POLLIN, 0 };
	EXPECT_EQ(poll(&p, 1, 5000), 1);
	EXPECT_EQ(p.revents, POLLERR);
	p = { log, POLLIN, 0 };
	EXPECT_EQ(poll(&p, 1, 5000), 1);
	EXPECT_TRUE(p.revents & POLLIN);

	EXPECT_EQ(cam.stop(), 0);
	close(log);
	close(state);
	close(video);
}
} // namespace
