// SPDX-License-Identifier: ISC
// camsim at its edges: readers of log and state under load, memory, poll,
// 32-bit clients, unusable mount points and inherited signal dispositions.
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

const unsigned long S_CTRL = 0xC008561C, G_FMT = 0xC0D05604,
    G_FMT_32BIT = 0xC0CC5604;	// the 32-bit record is 204 bytes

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

TEST(CamsimMount, RefusesWhatIsNotAFreeDirectory)
{
	Camsim first;
	START(first);
	TempDir dir;
	std::string file = dir.path + "/file";
	close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));

	static const struct {
		std::string path, why;
	} table[] = {
		{ file, "not a directory" },
		{ "/dev/null", "not a directory" },
		{ first.mountpoint(), "already a FUSE mount" },
	};
	for (const auto &t : table) {
		RunResult r = run(CAMSIM_PATH, { "camsim", t.path });
		EXPECT_EQ(r.status, 2) << t.path;
		EXPECT_EQ(r.err, "camsim: cannot mount on " + t.path + ": " +
		    t.why + "\n");
	}
	unlink(file.c_str());
	// the first camsim still serves
	int fd = open(first.device().c_str(), O_RDONLY);
	EXPECT_GE(fd, 0);
	close(fd);
	EXPECT_EQ(first.stop(), 0);
}

// A background job of a non-interactive shell starts with SIGINT ignored.
TEST(CamsimMount, StopsOnSigintEvenIfStartedIgnoringIt)
{
	struct sigaction ign = {}, old;
	ign.sa_handler = SIG_IGN;
	sigaction(SIGINT, &ign, &old);
	Camsim cam;
	sigaction(SIGINT, &old, nullptr);
	START(cam);
	EXPECT_EQ(cam.stop(SIGINT), 0);
	EXPECT_FALSE(is_mounted(cam.mountpoint()));
}

// A camsim on dir, its output dropped, not waited for.
pid_t
spawn_camsim(const std::string &dir)
{
	pid_t pid = fork();

	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		dup2(null, 2);
		execl(CAMSIM_PATH, "camsim", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	return pid;
}

// Whatever a failed case left mounted on path.
void
clear_mounts(const std::string &path)
{
	for (int i = 0; i < 4 && is_mounted(path); i++)
		run("/bin/sh", { "sh", "-c", "fusermount3 -u -z '" + path + "'" });
}

// A directory inside another FUSE file system is no FUSE mount of its
// own: camsim serves it.
TEST(CamsimMount, ADirectoryInsideAnotherFuseFileSystemServes)
{
	TempDir outer;
	pid_t tree = fork();
	if (tree == 0) {
		execl(FUSE_TREE_PATH, "fuse_tree", outer.path.c_str(),
		    (char *)nullptr);
		_exit(127);
	}
	std::string sub = outer.path + "/sub";
	struct stat st;
	for (int i = 0; i < 2500 && stat(sub.c_str(), &st) != 0; i++)
		usleep(2000);
	ASSERT_EQ(stat(sub.c_str(), &st), 0) << "fuse_tree did not mount";
	{
		Camsim cam({}, sub);
		EXPECT_TRUE(cam.ready()) << cam.failure();
		EXPECT_EQ(cam.stop(), 0);
		EXPECT_FALSE(is_mounted(sub));
		clear_mounts(sub);
	}
	kill(tree, SIGTERM);
	waitpid(tree, nullptr, 0);
	clear_mounts(outer.path);
}

// Killed while its mount is still being made, camsim leaves a mount with
// nobody serving it: the next camsim on the directory takes it away.
TEST(CamsimMount, ADeadMountLeftByAnEarlyDeathIsCleared)
{
	TempDir dir;
	int cleared = 0;

	for (int i = 0; i < 40 && !HasFailure(); i++) {
		pid_t pid = spawn_camsim(dir.path);
		usleep(1000 + (i % 6) * 1000);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		usleep(50000);	// for a mount that was on its way
		bool dead = is_mounted(dir.path);

		Camsim cam({}, dir.path);
		EXPECT_TRUE(cam.ready()) << "try " << i << ": " << cam.failure();
		EXPECT_EQ(cam.stop(), 0);
		EXPECT_FALSE(is_mounted(dir.path)) << "try " << i;
		cleared += dead;
		clear_mounts(dir.path);
	}
	RecordProperty("dead_mounts_cleared", cleared);
}

TEST(CamsimMount, TwoStartedAtOnceNeverStack)
{
	for (int i = 0; i < 20 && !HasFailure(); i++) {
		TempDir dir;
		pid_t a = spawn_camsim(dir.path), b = spawn_camsim(dir.path);
		// one of them refuses and exits; the other serves
		int status = -1;
		pid_t gone = 0;
		for (int ms = 0; ms < 5000 && gone == 0; ms += 2) {
			gone = waitpid(-1, &status, WNOHANG);
			usleep(2000);
		}
		EXPECT_TRUE(gone == a || gone == b) << "try " << i;
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
		for (int ms = 0; ms < 5000 && !is_mounted(dir.path); ms += 2)
			usleep(2000);
		EXPECT_EQ(mount_count(dir.path), 1) << "try " << i;
		pid_t other = gone == a ? b : a;
		kill(other, SIGTERM);
		waitpid(other, &status, 0);
		if (gone != a && gone != b) {
			kill(a, SIGTERM);
			kill(b, SIGTERM);
			waitpid(a, nullptr, 0);
			waitpid(b, nullptr, 0);
		}
		EXPECT_FALSE(is_mounted(dir.path)) << "try " << i;
		clear_mounts(dir.path);
	}
}

// The mount moves with a directory renamed above it; camsim takes it
// down where it now is.
TEST(CamsimMount, UnmountsWhereARenameMovedIt)
{
	Camsim cam;
	START(cam);
	std::string parent = cam.mountpoint().substr(0,
	    cam.mountpoint().rfind('/'));
	std::string moved = parent + ".moved";
	ASSERT_EQ(rename(parent.c_str(), moved.c_str()), 0) << strerror(errno);
	ASSERT_TRUE(is_mounted(moved + "/mnt"));
	EXPECT_EQ(cam.stop(), 0);
	EXPECT_FALSE(is_mounted(moved + "/mnt"));
	clear_mounts(moved + "/mnt");
	rename(moved.c_str(), parent.c_str());
}

TEST(CamsimMount, ASymlinkToADirectoryServes)
{
	TempDir dir;
	std::string real = dir.path + "/real", link = dir.path + "/link";
	ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
	ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
	{
		Camsim cam({}, link);
		START(cam);
		EXPECT_TRUE(is_mounted(real));
		EXPECT_EQ(cam.stop(), 0);
		EXPECT_FALSE(is_mounted(real));
		clear_mounts(real);
	}
	unlink(link.c_str());
	rmdir(real.c_str());
}

// Signals that come on top of the one that stops camsim must not end it
// by the signal half way through its unmount.
TEST(CamsimMount, ABurstOfSignalsStillEndsCleanly)
{
	for (int i = 0; i < 16 && !HasFailure(); i++) {
		Camsim cam;
		START(cam);
		EXPECT_EQ(cam.stop(SIGTERM, true), 0) << "try " << i;
		EXPECT_FALSE(is_mounted(cam.mountpoint()));
	}
}

// What the kernel answers a user who is not the mount's owner opening the
// device: 0 or the errno.
int
open_as_nobody(const std::string &path)
{
	pid_t pid = fork();

	if (pid == 0) {
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(100);
		int fd = open(path.c_str(), O_RDONLY);
		_exit(fd >= 0 ? 0 : errno);
	}
	int status;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CamsimMount, AllowOtherServesEveryUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to open as another user";
	for (bool allow : { false, true }) {
		Camsim cam(allow ? std::vector<std::string>{ "--allow-other" } :
		    std::vector<std::string>{});
		START(cam);
		std::string parent = cam.mountpoint().substr(0,
		    cam.mountpoint().rfind('/'));
		chmod(parent.c_str(), 0755);
		EXPECT_EQ(open_as_nobody(cam.device()), allow ? 0 : EACCES);
	}
}
} // namespace
