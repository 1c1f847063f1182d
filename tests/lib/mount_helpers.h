// SPDX-License-Identifier: ISC
// What the tests of camsim's mount share: camsim started on a directory
// of the test's own, other users' camsims (nobody's), dead mounts, trees
// removed however a test ends, and the gate that holds camsim at one call
// while a test does what a racing user would.
#ifndef TEST_MOUNT_HELPERS_H
#define TEST_MOUNT_HELPERS_H

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture.h"

// A process group for what a test stops, which the kernel never finds
// orphaned while the test lives: its leader, a child that only waits,
// has its parent (the test) in another group of the same session.  The
// kernel wakes the stopped processes of a group that becomes orphaned
// (SIGHUP, then SIGCONT); the test's own group, ctest's, may be orphaned
// already, by however the suite was started, and any exit may then do it.
struct StopGroup {
	pid_t leader = -1;
	StopGroup() {
		pid_t parent = getpid();
		leader = fork();
		if (leader == 0) {
			die_with(parent);
			setpgid(0, 0);
			for (;;)
				pause();
		}
		if (leader > 0)
			setpgid(leader, leader);
	}
	~StopGroup() {
		if (leader > 0) {
			kill(leader, SIGKILL);
			waitpid(leader, nullptr, 0);
		}
	}
	StopGroup(const StopGroup &) = delete;
	StopGroup &operator=(const StopGroup &) = delete;
};

// A camsim on dir, its output dropped (its messages into the file err,
// when given), not waited for; with own_group, the leader of a process
// group of its own, for all it starts to be killed with it, else in the
// group stop's, when given, with all it starts; env added to its
// environment.
inline pid_t
spawn_camsim(const std::string &dir, bool own_group = false,
    const std::string &err = "", const std::vector<std::string> &env = {},
    const StopGroup *stop = nullptr)
{
	pid_t parent = getpid();
	pid_t group = own_group ? 0 : stop ? stop->leader : -1;
	pid_t pid = fork();

	if (pid == 0) {
		die_with(parent);
		if (group >= 0)
			setpgid(0, group);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		int null = open("/dev/null", O_WRONLY);
		int errors = err.empty() ? null : open(err.c_str(),
		    O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
		if (null < 0 || errors < 0 || dup2(null, 1) < 0 ||
		    dup2(errors, 2) < 0)
			_exit(127);
		execl(CAMSIM_PATH, "camsim", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	if (pid > 0 && group >= 0)
		setpgid(pid, group == 0 ? pid : group);
	return pid;
}

// Whatever a failed case left mounted on path.
inline void
clear_mounts(const std::string &path)
{
	for (int i = 0; i < 4 && is_mounted(path); i++)
		run("/bin/sh", { "sh", "-c", "fusermount3 -u -z '" + path + "'" });
}

// What the kernel answers a user who is not the mount's owner opening the
// device: 0 or the errno.
inline int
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

inline RunResult
sh(const std::string &cmd)
{
	return run("/bin/sh", { "sh", "-c", cmd });
}

inline constexpr char held_by_another[] = "another camsim holds it: one that is "
    "starting, or one that still serves a file open in its mount, taken "
    "down by hand\n";

// The start of a command line that runs a script (sh -c) in mount and PID
// namespaces of its own, through run: everything the script starts dies
// with it, and it with the test (die_with), so that no camsim of a script
// outlives a test that ctest's timeout killed.
#define IN_NAMESPACES "unshare", "-m", "-p", "-f", "--kill-child", "--mount-proc"

// In a test's body: it skips unless it runs as root, where mount
// namespaces can be made.
#define SKIP_UNLESS_ROOT_WITH_NAMESPACES() \
	do { \
		if (geteuid() != 0 || sh("unshare -m true").status != 0) \
			GTEST_SKIP() << "needs root and mount namespaces"; \
	} while (0)

// In a script: what it starts in the background, each pid added to
// $started, is killed when it exits, however it exits, so that a failed
// case leaves no camsim serving (and holding its claim) in the namespace.
#define KILLS_WHAT_IT_STARTS \
	"started=; trap 'kill -KILL $started 2>/dev/null' EXIT\n"

// In a mount namespace's script: a /dev/fuse that every user may open,
// made in the directory $fusedev, as udev gives it.
#define FUSE_FOR_EVERYONE \
	"mkdir -p \"$fusedev\" && mount -t tmpfs dev \"$fusedev\" &&\n" \
	"mknod -m 666 \"$fusedev/fuse\" c 10 229 &&\n" \
	"mount --bind \"$fusedev/fuse\" /dev/fuse || exit 9\n"

// The same, and an /etc/fuse.conf that lets users ask for allow_other,
// so that the script, root, may look into their mounts.
#define USERS_MAY_ALLOW_OTHER \
	FUSE_FOR_EVERYONE \
	"echo user_allow_other >\"$fusedev/conf\" &&\n" \
	"mount --bind \"$fusedev/conf\" /etc/fuse.conf || exit 9\n"

// In a script: served DIR waits until a camsim serves DIR; the script
// exits 8 when none does within ten seconds.
#define SERVED \
	"served() {\n" \
	"    i=0; while ! [ -e \"$1/video\" ]; do\n" \
	"        [ $((i += 1)) -lt 1000 ] || exit 8; sleep 0.01; done\n" \
	"}\n"

// An awk function for a script that reads /proc/self/mountinfo: the
// line's mount point (field 5) as the path it names, which the kernel
// writes with each space, tab, newline and backslash as \ and its octal
// code.
#define AWK_MOUNT_POINT \
	R"awk(function mount_point(f) { f = $5; gsub(/\\011/, "\t", f); )awk" \
	R"awk(gsub(/\\012/, "\n", f); gsub(/\\040/, " ", f); )awk" \
	R"awk(gsub(/\\134/, "\\\\", f); return f } )awk"

// The start of a script, after its arguments are read into top (its
// directory) and the rest: what it starts dies with it, every user may
// open /dev/fuse (made in $top/dev) and ask for allow_other, and served
// is defined.
#define USERS_SCRIPT_START \
	KILLS_WHAT_IT_STARTS \
	"fusedev=$top/dev\n" \
	USERS_MAY_ALLOW_OTHER \
	SERVED

// Constant, built at compile time: nothing before main can throw.
inline constexpr std::array<const char *, 4> nobody = { "setpriv",
	"--reuid=65534", "--regid=65534", "--clear-groups" };

// cmd run by the user nobody.
inline RunResult
as_nobody(const std::string &cmd)
{
	std::vector<std::string> argv(nobody.begin(), nobody.end());
	argv.insert(argv.end(), { "/bin/sh", "-c", cmd });
	return run("/usr/bin/setpriv", argv);
}

// cmd run by nobody in the background, once it has printed a line.
inline pid_t
start_as_nobody(const std::string &cmd)
{
	int out[2];
	if (pipe(out) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);	// stopped with all it starts
		dup2(out[1], 1);
		close(out[0]);
		std::vector<std::string> argv(nobody.begin(), nobody.end());
		argv.insert(argv.end(), { "/bin/sh", "-c", cmd });
		std::vector<char *> cargv;
		cargv.reserve(argv.size() + 1);
		for (std::string &a : argv)
			cargv.push_back(&a[0]);
		cargv.push_back(nullptr);
		execv("/usr/bin/setpriv", cargv.data());
		_exit(127);
	}
	close(out[1]);
	char c = 0;
	while (read(out[0], &c, 1) == 1 && c != '\n')
		;
	close(out[0]);
	return c == '\n' ? pid : (kill(pid, SIGKILL), waitpid(pid, nullptr, 0), -1);
}

// Stops a process started by start_as_nobody, and all it started.
inline void
stop_process(pid_t pid)
{
	if (pid > 0) {
		kill(-pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}

// A helper process, stopped with all it started when the test ends.
struct Helper {
	pid_t pid;
	~Helper() { stop_process(pid); }
};

// Processes a test started, camsims and their watchers, killed when the
// test ends however it ends (stopped ones too), and reaped if the test's.
// Known by pidfd: a pid reaped meanwhile may be another process's by then.
struct Killed {
	std::vector<int> fds;
	void add(pid_t pid) {
		int fd = (int)syscall(SYS_pidfd_open, pid, 0);
		if (fd >= 0)
			fds.push_back(fd);
	}
	~Killed() {
		for (int fd : fds) {
			siginfo_t info;
			syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
			// ECHILD at once for a process not the test's
			waitid(P_PIDFD, (id_t)fd, &info, WEXITED);
			close(fd);
		}
	}
};

// The prefix of root's records of claims on directories in dir: named
// for dir's device and inode.
inline std::string
records_prefix(const std::string &dir)
{
	struct stat st;
	if (stat(dir.c_str(), &st) != 0)
		return "";
	char prefix[96];
	snprintf(prefix, sizeof(prefix), "/run/camsim-0/claim-%llx-%llx-",
	    (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
	return prefix;
}

// A directory tree for a test, removed with what is in it (never across
// a mount) when the test ends, by TempDir.  Records that root's camsims
// left for a directory that had the same inode before are dropped: that
// directory is gone, and a test reads the records of its own.  They are
// removed by name in the records' directory, opened without following a
// link.
struct Tree {
	TempDir top;
	Tree() {
		std::string prefix = records_prefix(top.path);
		size_t slash = prefix.rfind('/');
		if (geteuid() != 0 || slash == std::string::npos)
			return;
		int fd = open(prefix.substr(0, slash).c_str(), O_RDONLY |
		    O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
		if (d == nullptr) {
			if (fd >= 0)
				close(fd);
			return;
		}
		std::string name = prefix.substr(slash + 1);
		std::vector<std::string> stale;
		for (struct dirent *e; (e = readdir(d)) != nullptr; )
			if (strncmp(e->d_name, name.c_str(), name.size()) == 0)
				stale.emplace_back(e->d_name);
		for (const std::string &n : stale)
			unlinkat(fd, n.c_str(), 0);	// d's, open until closedir
		closedir(d);
	}
	std::string operator/(const std::string &rel) const {
		return top.path + "/" + rel;
	}
};

inline bool
enotconn(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// Leaves a dead camsim mount on dir: camsim and all it started are killed
// at once, as the OOM killer or a killed process group would.
inline bool
make_dead_mount(const std::string &dir)
{
	pid_t pid = spawn_camsim(dir, true);
	struct stat st;
	bool up = eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	});
	kill(-pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	// camsim's child may not yet have closed its copy of the FUSE
	// connection: the mount is dead once that one is gone too
	return up && eventually([&] {
		return is_mounted(dir) && enotconn(dir);
	});
}

// A tmpfs of root's, in a directory only root may enter, holding a file.
struct Vault {
	Tree tree;
	std::string mount;
	explicit Vault(const std::string &name = "cam") {
		chmod(tree.top.path.c_str(), 0700);
		mount = tree / name;
		mkdir(mount.c_str(), 0755);
		::mount("vault", mount.c_str(), "tmpfs", 0, "size=64k");
		sh("echo kept >'" + mount + "/file'");
	}
	~Vault() { umount2(mount.c_str(), MNT_DETACH); }
	bool intact() const {
		return is_mounted(mount) && read_file(mount + "/file") == "kept\n";
	}
};

// U/d/cam in t, U and all below it nobody's, for camsim on U/d/cam.
inline bool
nobody_owns_above(const Tree &t)
{
	return chmod(t.top.path.c_str(), 0755) == 0 &&
	    mkdir((t / "U").c_str(), 0755) == 0 &&
	    chown((t / "U").c_str(), 65534, 65534) == 0 &&
	    as_nobody("mkdir -p '" + (t / "U/d/cam") + "'").status == 0;
}

inline bool
running(pid_t pid)
{
	return waitpid(pid, nullptr, WNOHANG) == 0;
}

// camsim run on dir until it serves, then stopped; what it said.
inline std::string
said_by_camsim_on(const std::string &dir, const std::string &err)
{
	pid_t pid = spawn_camsim(dir, false, err);
	struct stat st;
	bool up = eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0 ||
		    waitpid(pid, nullptr, WNOHANG) == pid;
	});
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	return (up ? "" : "did not serve\n") + read_file(err);
}

// The record of the claim on dir: root's, named for the directory that
// holds dir.
inline std::string
record_of(const std::string &dir)
{
	std::string prefix = records_prefix(dir.substr(0, dir.rfind('/')));
	return prefix.empty() ? "" : sh("ls -d '" + prefix + "'* 2>/dev/null").out;
}

// The watcher of the camsim pid, stopped once it has closed its copy of
// the FUSE connection (its first step, just forked); 0 if none is found.
inline pid_t
stopped_watcher(pid_t pid)
{
	pid_t watcher = (pid_t)strtol(read_file("/proc/" +
	    std::to_string(pid) + "/task/" + std::to_string(pid) +
	    "/children").c_str(), nullptr, 10);
	bool closed = watcher > 0 && eventually([&] {
		return sh("ls -l /proc/" + std::to_string(watcher) + "/fd | "
		    "grep -q /dev/fuse").status != 0;
	});
	return closed && kill(watcher, SIGSTOP) == 0 ? watcher : 0;
}

// Leaves on dir a dead camsim mount whose claim stays held: camsim killed,
// its watcher stopped once it has closed its copy of the connection.  In
// the group stop, which the death of camsim does not leave orphaned, as
// the group of camsim alone would be.  Both go into killed; returns the
// watcher, or 0.
inline pid_t
dead_mount_held(const std::string &dir, Killed *killed, const StopGroup &stop)
{
	pid_t pid = spawn_camsim(dir, false, "", {}, &stop);
	killed->add(pid);
	struct stat st;
	if (!eventually([&] { return stat((dir + "/video").c_str(), &st) == 0; }))
		return 0;
	pid_t watcher = stopped_watcher(pid);
	if (watcher <= 0)
		return 0;
	killed->add(watcher);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return watcher;
}

// Whether the camsim pid, refused a claim held by another, has looked at
// what is on the directory and chosen to wait: it has reaped the child
// that asked (its children's page faults count) and sleeps.  Waits until
// it has, or has chosen otherwise and gone.
inline bool
waits_for_claim(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid);
	bool waiting = false;
	eventually([&] {
		std::string stat = read_file(proc + "/stat");
		std::vector<std::string> f;
		std::stringstream ss(stat.substr(stat.rfind(')') + 2));
		for (std::string w; ss >> w; )
			f.push_back(w);
		bool reaped = f.size() > 8 && f[8] != "0";	// cminflt
		waiting = reaped && read_file(proc + "/syscall").rfind(
		    std::to_string(SYS_clock_nanosleep) + " ", 0) == 0;
		return stat.empty() || waiting;
	});
	return waiting;
}

// --allow-other as fusermount3 reads /etc/fuse.conf: whole lines, cut at
// '#', blanks trimmed, the option alone.  Run by nobody, with its own
// fuse.conf in a mount namespace of its own.
// In a mount namespace of its own: conf as /etc/fuse.conf, a /dev/fuse
// that nobody may open, and cmd (a camsim on dir, in Tree t) run by nobody
// until it serves, then stopped; what it printed, its status, and whether
// it left a mount on dir.
inline RunResult
nobody_camsim(const Tree &t, const std::string &conf,
    const std::vector<std::string> &cmd)
{
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "conf=$1 dir=$2 fusedev=$3; shift 3\n"
	    "mount --bind \"$conf\" /etc/fuse.conf || exit 9\n"
	    FUSE_FOR_EVERYONE
	    "\"$@\" & p=$!; started=$p\n"
	    "i=0; while [ $i -lt 1000 ] && kill -0 $p 2>/dev/null &&\n"
	    "    ! [ -e \"$dir/video\" ]; do i=$((i + 1)); sleep 0.01; done\n"
	    "[ -e \"$dir/video\" ] && echo served\n"
	    "kill $p; wait $p; echo status=$?\n"
	    "awk -v d=\"$dir\" '" AWK_MOUNT_POINT "mount_point() == d {\n"
	    "    print \"left mounted\" }' /proc/self/mountinfo\n";
	std::string file = t / "fuse.conf", dir = t / "cam", dev = t / "dev";
	mkdir(dir.c_str(), 0755);
	mkdir(dev.c_str(), 0755);
	if (chown(dir.c_str(), 65534, 65534) != 0)
		return {};
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	bool written = fd >= 0 && write(fd, conf.data(), conf.size()) ==
	    (ssize_t)conf.size();
	if (fd >= 0)
		close(fd);
	if (!written)
		return {};
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c",
	    script, "-", file, dir, dev };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	argv.insert(argv.end(), cmd.begin(), cmd.end());
	return run("/usr/bin/unshare", argv);
}

// camsim held at the first call it makes of one function (gate.c): the
// test waits until it is there, does what a racing user would do, then
// lets it go on.  The fifos live in dir, which any user may reach.
struct Gate {
	std::string dir;
	int reached_fd = -1, go_fd = -1;
	explicit Gate(const std::string &where) : dir(where) {
		mkdir(dir.c_str(), 0755);
		for (const char *name : { "/reached", "/go" }) {
			mkfifo((dir + name).c_str(), 0666);
			chmod((dir + name).c_str(), 0666);
		}
		// read-write: neither end waits for the other to open
		reached_fd = open((dir + "/reached").c_str(),
		    O_RDWR | O_NONBLOCK | O_CLOEXEC);
		go_fd = open((dir + "/go").c_str(), O_RDWR | O_CLOEXEC);
	}
	~Gate() {
		open_gate();
		close(reached_fd);
		close(go_fd);
	}
	// The environment that holds camsim at the first call of fn.
	std::vector<std::string> at(const std::string &fn,
	    const char *lib = GATE_PATH) const {
		return { std::string("LD_PRELOAD=") + lib, "CAMSIM_GATE=" + fn,
		    "CAMSIM_GATE_DIR=" + dir,
		    "ASAN_OPTIONS=verify_asan_link_order=0" };
	}
	bool reached() const {
		char c;
		return eventually([&] { return read(reached_fd, &c, 1) == 1; });
	}
	void open_gate() const {
		if (write(go_fd, "g", 1) != 1)
			ADD_FAILURE() << "the gate would not open";
	}
};

// For a race script, once gate holds its copy of the gate: ld.so splits
// LD_PRELOAD at spaces and colons, which a tree's path may hold, so the
// copy is named from its own directory, made the working one.
#define GATE_WITHOUT_SPACES "cd \"${gate%/*}\" || exit 9; gate=./${gate##*/}\n"

// A race script (sh -c script) run as root in namespaces of its own,
// given the tree t ($1), copies of camsim ($2) and of the gate ($3) that
// nobody may run wherever the build lies (/root, say), and then the
// command that runs what follows it as nobody.
inline RunResult
race_with_nobody(const Tree &t, const char *script)
{
	if (sh(std::string("cp " CAMSIM_PATH " '") + (t / "camsim") +
	    "' && cp " GATE_PATH " '" + (t / "gate.so") + "'").status != 0)
		return { "", "cannot copy camsim and the gate", -1 };
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c", script,
	    "-", t.top.path, t / "camsim", t / "gate.so" };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	return run("/usr/bin/unshare", argv);
}

// camsim's exit status, once it has exited of itself; -1 if it has not.
inline int
status_of(pid_t pid)
{
	int status = -1;
	bool gone = eventually([&] {
		return waitpid(pid, &status, WNOHANG) == pid;
	});
	if (!gone) {
		ADD_FAILURE() << "still running: " << doing(pid);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif
