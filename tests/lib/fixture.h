// SPDX-License-Identifier: ISC
// Runs camsim in a fresh temporary mount and programs against it.
#ifndef TEST_FIXTURE_H
#define TEST_FIXTURE_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RunResult {
	std::string out;	// standard output (both streams when merged)
	std::string err;
	int status = -1;	// exit status, or 128 + signal number
};

struct RunOptions {
	std::vector<std::string> env;	// NAME=VALUE added to the environment
	bool merge = false;		// standard error into standard output
	std::string stdout_path;	// a file to open as standard output
};

// In a child just forked: it gets SIGKILL when the test that forked it
// dies, killed by ctest's timeout, say, and so does what it execs.
void die_with(pid_t parent);

// Runs program with argv as given (argv[0] included) and waits for it;
// the program dies with the test (die_with).
RunResult run(const std::string &program, const std::vector<std::string> &argv,
    const RunOptions &opts = {});

// A fresh empty directory in $TMPDIR (else /tmp), removed with all in it
// but what lies on another mount by the destructor, and only while path
// still names the directory made.  When none can be made, the constructor
// throws std::runtime_error saying why, which fails the test at once: a
// test goes on only with a tree of its own.
struct TempDir {
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	std::string path;	// absolute, never empty
	dev_t dev;		// the directory mkdtemp made
	ino_t ino;
};

// A camsim process with its own mount.  Start failures, including a
// missing /dev/fuse, are reported as test failures with the reason; the
// mount is always taken down by the destructor.
class Camsim {
public:
	// On a fresh directory of its own, or on mountpoint when one is given.
	explicit Camsim(const std::vector<std::string> &options = {},
	    const std::string &mountpoint = "");
	~Camsim();
	Camsim(const Camsim &) = delete;
	Camsim &operator=(const Camsim &) = delete;

	bool ready() const { return ready_; }
	const std::string &failure() const { return failure_; }
	const std::string &mountpoint() const { return mount_; }
	std::string device() const { return mount_ + "/video"; }
	pid_t pid() const { return pid_; }

	std::string log() const;
	std::vector<std::string> requests() const;	// the log, a line each
	std::string state() const;

	// Sends sig, then waits; returns camsim's exit status (as run's).
	// burst: sig again and again until camsim is gone.
	int stop(int sig = SIGTERM, bool burst = false);

private:
	std::unique_ptr<TempDir> tree_;	// camsim's directory, its error file
	std::string dir_, mount_;
	bool own_mount_ = true;	// made here, removed by the destructor
	std::string dev_;	// the mount's device, as the mount table has it
	pid_t pid_ = -1;
	bool ready_ = false;
	std::string failure_;
};

// In a test: stop at once, with the reason, when camsim did not start.
#define START(cam) ASSERT_TRUE((cam).ready()) << (cam).failure()

std::string read_file(const std::string &path);
// s as one word of a shell command, whatever it holds: in single quotes,
// each ' in it as '\''.
std::string shell_word(const std::string &s);
// Waits until cond holds, checking it every 2 ms; false if it still does
// not after ms milliseconds.  For what happens in another process: a test
// waits for the condition it needs, never a fixed time.
bool eventually(const std::function<bool()> &cond, int ms = 10000);
// What process pid and its descendants are doing, for a failure's
// message: each one's state, system call and (as root) kernel stack.
std::string doing(pid_t pid);
std::vector<std::string> lines(const std::string &text);
bool is_mounted(const std::string &path);
// The device ("major:minor") of the topmost mount on path; "" if none.
std::string device_mounted_at(const std::string &path);
// How many mounts are stacked on path.
int mount_count(const std::string &path);

#endif
