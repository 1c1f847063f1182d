// SPDX-License-Identifier: ISC
#include "fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

extern char **environ;

static const int run_timeout_ms = 20000;

static long long
now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int
decode(int wstatus)
{
	if (WIFEXITED(wstatus))
		return WEXITSTATUS(wstatus);
	if (WIFSIGNALED(wstatus))
		return 128 + WTERMSIG(wstatus);
	return -1;
}

static std::vector<char *>
cstrings(const std::vector<std::string> &v)
{
	std::vector<char *> p;

	p.reserve(v.size() + 1);
	for (const std::string &s : v)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}

void
die_with(pid_t parent)
{
	// set before exec, kept across it, and checked against a parent that
	// died before it was set
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
		_exit(126);
}

RunResult
run(const std::string &program, const std::vector<std::string> &argv,
    const RunOptions &opts)
{
	RunResult r;
	int out[2], err[2];

	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
		r.err = "pipe failed";
		return r;
	}
	std::vector<std::string> env;
	for (char **e = environ; *e; e++)
		env.push_back(*e);
	for (const std::string &e : opts.env)
		env.push_back(e);
	std::vector<char *> cargv = cstrings(argv), cenv = cstrings(env);

	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		die_with(parent);
		int o = out[1];
		if (!opts.stdout_path.empty() &&
		    (o = open(opts.stdout_path.c_str(), O_WRONLY)) < 0) {
			dprintf(err[1], "open %s: %s\n",
			    opts.stdout_path.c_str(), strerror(errno));
			_exit(127);
		}
		dup2(o, 1);
		dup2(opts.merge ? o : err[1], 2);
		execve(program.c_str(), cargv.data(), cenv.data());
		dprintf(2, "exec %s: %s\n", program.c_str(), strerror(errno));
		_exit(127);
	}
	close(out[1]);
	close(err[1]);

	struct pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
	std::string *bufs[2] = { &r.out, &r.err };
	long long deadline = now_ms() + run_timeout_ms;
	int open_fds = 2;
	bool timed_out = false;
	while (open_fds > 0) {
		int left = (int)(deadline - now_ms());
		if (left <= 0 || poll(fds, 2, left) == 0) {
			timed_out = true;
			break;
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				bufs[i]->append(buf, (size_t)n);
			} else if (n == 0 || errno != EINTR) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_fds--;
			}
		}
	}
	for (auto &f : fds)
		if (f.fd >= 0)
			close(f.fd);
	if (timed_out)
		kill(pid, SIGKILL);
	int wstatus;
	while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR)
		;
	r.status = timed_out ? -1 : decode(wstatus);
	return r;
}

std::string
read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;

	ss << in.rdbuf();
	return ss.str();
}

std::string
shell_word(const std::string &s)
{
	std::string w = "'";

	for (char c : s)
		if (c == '\'')
			w += "'\\''";
		else
			w += c;
	return w + "'";
}

std::vector<std::string>
lines(const std::string &text)
{
	std::vector<std::string> v;
	std::stringstream ss(text);
	std::string line;

	while (std::getline(ss, line))
		v.push_back(line);
	return v;
}

// A new tree for a test, in $TMPDIR as a build root may set it, else /tmp.
TempDir::TempDir()
{
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp != nullptr && tmp[0] == '/' ?
	    tmp : "/tmp") + "/camsim-test-XXXXXX";
	std::string made = tmpl;	// mkdtemp may write into it, failing
	struct stat st;

	if (mkdtemp(made.data()) == nullptr) {
		int e = errno;
		throw std::runtime_error("no tree for the test: mkdtemp " + tmpl +
		    ": " + strerror(e) + " (TMPDIR " + (tmp != nullptr ?
		    "\"" + std::string(tmp) + "\"" : std::string("unset")) + ")");
	}
	if (lstat(made.c_str(), &st) != 0) {
		int e = errno;
		throw std::runtime_error("no tree for the test: " + made +
		    ", just made: " + strerror(e));
	}
	path = made;
	dev = st.st_dev;
	ino = st.st_ino;
}

// The mount a file descriptor lies on; 0 where the kernel does not say.
static uint64_t
mount_of(int dirfd, const char *name)
{
	struct statx stx;

	if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH |
	    AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) != 0 ||
	    !(stx.stx_mask & STATX_MNT_ID))
		return 0;
	return stx.stx_mnt_id;
}

// Removes all in the directory fd (which it closes) that lies on the
// mount mnt (the device dev), through descriptors: nothing is looked up
// by a path that another process could swap, no link is followed, and
// a mount inside keeps its directory and all below it.
static void
empty_dir(int fd, dev_t dev, uint64_t mnt)
{
	DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
	if (d == nullptr) {
		if (fd >= 0)
			close(fd);
		return;
	}
	// fd is d's now, and stays open until closedir
	std::vector<std::string> names;
	for (struct dirent *e; (e = readdir(d)) != nullptr; )
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.emplace_back(e->d_name);
	for (const std::string &name : names) {
		struct stat st;
		const char *n = name.c_str();
		if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		    st.st_dev != dev)
			continue;	// a dead mount's root, or another file system
		if (!S_ISDIR(st.st_mode)) {
			unlinkat(fd, n, 0);
			continue;
		}
		int sub = openat(fd, n, O_RDONLY | O_DIRECTORY |
		    O_NOFOLLOW | O_CLOEXEC);
		if (sub < 0)
			continue;
		struct stat opened;
		// the one looked at, on this mount (a bind mount of the same
		// file system is another)
		if (fstat(sub, &opened) != 0 || opened.st_dev != dev ||
		    opened.st_ino != st.st_ino || mount_of(sub, "") != mnt) {
			close(sub);
			continue;
		}
		empty_dir(sub, dev, mnt);
		unlinkat(fd, n, AT_REMOVEDIR);
	}
	closedir(d);
}

// What a test made in its tree goes with it, whether the test passed or
// failed on the way.  Only an absolute path, and only while it names the
// directory made (dev, ino); never across a mount: a mount left inside
// (camsim's, say) keeps its directory, and the tree stays.
static void
remove_tree(const std::string &path, dev_t dev, ino_t ino)
{
	if (path.size() < 2 || path[0] != '/')
		return;
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
	    O_CLOEXEC);
	struct stat st;
	if (fd < 0)
		return;
	if (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
		close(fd);
		return;
	}
	empty_dir(fd, dev, mount_of(fd, ""));
	// the directory itself, by its name in its parent, still the one made
	std::string parent = path.substr(0, path.rfind('/')),
	    base = path.substr(path.rfind('/') + 1);
	int pfd = open(parent.empty() ? "/" : parent.c_str(),
	    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (pfd < 0)
		return;
	if (fstatat(pfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    st.st_dev == dev && st.st_ino == ino)
		unlinkat(pfd, base.c_str(), AT_REMOVEDIR);
	close(pfd);
}

TempDir::~TempDir()
{
	remove_tree(path, dev, ino);
}

std::string
doing(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid), stat =
	    read_file(proc + "/stat");
	if (stat.empty())
		return std::to_string(pid) + " gone\n";
	std::string out = stat.substr(0, stat.find(')') + 3) + " syscall " +
	    read_file(proc + "/syscall") + read_file(proc + "/stack");
	std::stringstream children(read_file(proc + "/task/" +
	    std::to_string(pid) + "/children"));
	for (pid_t child; children >> child; )
		out += doing(child);
	return out;
}

bool
eventually(const std::function<bool()> &cond, int ms)
{
	long long deadline = now_ms() + ms;

	for (;;) {
		if (cond())
			return true;
		if (now_ms() >= deadline)
			return false;
		usleep(2000);
	}
}

// A path as the mount table writes it: blanks, tabs, newlines and
// backslashes as a backslash and three octal digits.
static std::string
escaped(const std::string &path)
{
	std::string out;

	for (char c : path) {
		if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
			char buf[8];
			snprintf(buf, sizeof(buf), "\\%03o", (unsigned char)c);
			out += buf;
		} else {
			out += c;
		}
	}
	return out;
}

// Each mount's device and mount point (as the table writes it), in the
// order they were made.
static std::vector<std::pair<std::string, std::string>>
mounts(void)
{
	std::vector<std::pair<std::string, std::string>> v;

	for (const std::string &l : lines(read_file("/proc/self/mountinfo"))) {
		std::stringstream ss(l);
		std::string id, parent, dev, root, point;

		ss >> id >> parent >> dev >> root >> point;
		v.emplace_back(dev, point);
	}
	return v;
}

int
mount_count(const std::string &path)
{
	int n = 0;

	for (const auto &m : mounts())
		n += m.second == escaped(path);
	return n;
}

std::string
device_mounted_at(const std::string &path)
{
	std::string dev;

	for (const auto &m : mounts())
		if (m.second == escaped(path))
			dev = m.first;	// the last one made is on top
	return dev;
}

bool
is_mounted(const std::string &path)
{
	return mount_count(path) > 0;
}

Camsim::Camsim(const std::vector<std::string> &options,
    const std::string &mountpoint)
{
	int fd = open("/dev/fuse", O_RDWR);
	if (fd < 0) {
		failure_ = std::string("FUSE is not available (/dev/fuse: ") +
		    strerror(errno) + "): the end-to-end tests need FUSE";
		return;
	}
	close(fd);

	try {
		tree_ = std::make_unique<TempDir>();
	} catch (const std::runtime_error &e) {
		failure_ = e.what();
		return;
	}
	dir_ = tree_->path;
	own_mount_ = mountpoint.empty();
	mount_ = own_mount_ ? dir_ + "/mnt" : mountpoint;
	if (own_mount_)
		mkdir(mount_.c_str(), 0755);

	std::vector<std::string> argv = { CAMSIM_PATH };
	argv.insert(argv.end(), options.begin(), options.end());
	argv.push_back(mount_);
	std::vector<char *> cargv = cstrings(argv);
	std::string errpath = dir_ + "/camsim.err";

	pid_t parent = getpid();
	pid_ = fork();
	if (pid_ == 0) {
		die_with(parent);
		int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (e < 0)
			_exit(127);	// the start then fails, saying it exited
		dup2(e, 1);
		dup2(e, 2);
		execv(CAMSIM_PATH, cargv.data());
		_exit(127);
	}

	long long deadline = now_ms() + 10000;
	struct stat st;
	while (now_ms() < deadline) {
		int wstatus;
		if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
			pid_ = -1;
			failure_ = "camsim exited with status " +
			    std::to_string(decode(wstatus)) + ": " +
			    read_file(errpath);
			return;
		}
		if (stat(device().c_str(), &st) == 0) {
			ready_ = true;
			dev_ = std::to_string(major(st.st_dev)) + ":" +
			    std::to_string(minor(st.st_dev));
			return;
		}
		usleep(2000);
	}
	failure_ = "camsim did not mount within 10 s: " + read_file(errpath);
}

int
Camsim::stop(int sig, bool burst)
{
	int status = -1;

	if (pid_ > 0) {
		kill(pid_, sig);
		long long deadline = now_ms() + 10000;
		int wstatus;
		pid_t got = 0;
		// until it is reaped the pid stays camsim's, a zombie's at worst
		while ((got = waitpid(pid_, &wstatus, WNOHANG)) == 0 &&
		    now_ms() < deadline) {
			if (burst)
				kill(pid_, sig);
			usleep(burst ? 100 : 2000);
		}
		if (got == pid_) {
			status = decode(wstatus);
		} else {
			kill(pid_, SIGKILL);
			waitpid(pid_, &wstatus, 0);
		}
		pid_ = -1;
	}
	// camsim did not take its mount down: do not leave it behind.  Only
	// at the path this test gave it, and only if the device there is
	// still the one camsim had: once free, the device may be another's.
	std::string left = !dev_.empty() &&
	    device_mounted_at(mount_) == dev_ ? mount_ : "";
	if (!left.empty()) {
		pid_t p = fork();
		if (p == 0) {
			execlp("fusermount3", "fusermount3", "-u", "-z",
			    left.c_str(), (char *)nullptr);
			_exit(127);
		}
		waitpid(p, nullptr, 0);
	}
	dev_.clear();
	return status;
}

Camsim::~Camsim()
{
	stop();
	tree_.reset();
}

std::string
Camsim::log() const
{
	return read_file(mount_ + "/log");
}

std::vector<std::string>
Camsim::requests() const
{
	return lines(log());
}

std::string
Camsim::state() const
{
	return read_file(mount_ + "/state");
}
