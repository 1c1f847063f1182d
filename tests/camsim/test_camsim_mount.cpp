// SPDX-License-Identifier: ISC
// camsim's mount: the directories it takes and refuses, the signals that
// stop it, and what it takes down: its own mount, wherever a rename moved
// it, and nothing that any user put in its way.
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

#include <sstream>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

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

// A camsim on dir, its output dropped (its messages into the file err,
// when given), not waited for; with own_group, the leader of a process
// group of its own, for all it starts to be killed with it; env added to
// its environment.
pid_t
spawn_camsim(const std::string &dir, bool own_group = false,
    const std::string &err = "", const std::vector<std::string> &env = {})
{
	pid_t pid = fork();

	if (pid == 0) {
		if (own_group)
			setpgid(0, 0);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		dup2(err.empty() ? null : open(err.c_str(),
		    O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), 2);
		execl(CAMSIM_PATH, "camsim", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	if (own_group)
		setpgid(pid, pid);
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
		// root's camsim makes its mount itself: once it is reaped, no
		// mount is on its way; a user's has fusermount3 make it
		if (geteuid() != 0)
			usleep(50000);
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
	// kill in a loop, and Ctrl-C held down
	for (int sig : { SIGTERM, SIGINT }) {
		for (int i = 0; i < 16 && !HasFailure(); i++) {
			Camsim cam;
			START(cam);
			EXPECT_EQ(cam.stop(sig, true), 0) << sig << " try " << i;
			EXPECT_FALSE(is_mounted(cam.mountpoint()));
		}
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

namespace {

RunResult
sh(const std::string &cmd)
{
	return run("/bin/sh", { "sh", "-c", cmd });
}

const std::string held_by_another = "another camsim holds it: one that is "
    "starting, or one that still serves a file open in its mount, taken "
    "down by hand\n";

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

const std::vector<std::string> nobody = { "setpriv", "--reuid=65534",
	"--regid=65534", "--clear-groups" };

// cmd run by the user nobody.
RunResult
as_nobody(const std::string &cmd)
{
	std::vector<std::string> argv = nobody;
	argv.insert(argv.end(), { "/bin/sh", "-c", cmd });
	return run("/usr/bin/setpriv", argv);
}

// cmd run by nobody in the background, once it has printed a line.
pid_t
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
		std::vector<std::string> argv = nobody;
		argv.insert(argv.end(), { "/bin/sh", "-c", cmd });
		std::vector<char *> cargv;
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
void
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

// The prefix of root's records of claims on directories in dir: named
// for dir's device and inode.
std::string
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
// a mount) when the test ends.  Records that root's camsims left for a
// directory that had the same inode before are dropped: that directory is
// gone, and a test reads the records of its own.
struct Tree {
	TempDir top;
	Tree() {
		std::string prefix = records_prefix(top.path);
		if (geteuid() == 0 && !prefix.empty())
			sh("rm -f '" + prefix + "'*");
	}
	~Tree() { sh("rm -rf --one-file-system '" + top.path + "'/* '" +
	    top.path + "'/.[!.]*"); }
	std::string operator/(const std::string &rel) const {
		return top.path + "/" + rel;
	}
};

bool
enotconn(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// Leaves a dead camsim mount on dir: camsim and all it started are killed
// at once, as the OOM killer or a killed process group would.
bool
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
bool
nobody_owns_above(const Tree &t)
{
	return chmod(t.top.path.c_str(), 0755) == 0 &&
	    mkdir((t / "U").c_str(), 0755) == 0 &&
	    chown((t / "U").c_str(), 65534, 65534) == 0 &&
	    as_nobody("mkdir -p '" + (t / "U/d/cam") + "'").status == 0;
}

bool
running(pid_t pid)
{
	return waitpid(pid, nullptr, WNOHANG) == 0;
}

} // namespace

// A second camsim on the path that a rename left free keeps its mount
// when the first one stops while something still holds the moved mount:
// a reader, or a descriptor that needs no permission on it.
TEST(CamsimOwnMount, AMovedMountIsTakenDownWhereItIsAndNothingAtTheOldPath)
{
	for (int flags : { O_RDONLY, O_PATH }) {
		Tree t;
		mkdir((t / "x").c_str(), 0755);
		mkdir((t / "x/cam").c_str(), 0755);
		Camsim first({}, t / "x/cam");
		START(first);
		ASSERT_EQ(rename((t / "x").c_str(), (t / "y").c_str()), 0);
		mkdir((t / "x").c_str(), 0755);
		mkdir((t / "x/cam").c_str(), 0755);
		Camsim second({}, t / "x/cam");
		START(second);

		int fd = open((t / "y/cam/log").c_str(), flags);
		ASSERT_GE(fd, 0) << strerror(errno);
		EXPECT_EQ(first.stop(), 0) << flags;
		EXPECT_FALSE(is_mounted(t / "y/cam")) << flags;
		close(fd);
		EXPECT_TRUE(is_mounted(t / "x/cam")) << flags;
		EXPECT_TRUE(running(second.pid())) << flags;
		int dev = open(second.device().c_str(), O_RDONLY);
		EXPECT_GE(dev, 0) << strerror(errno);
		close(dev);
		EXPECT_EQ(second.stop(), 0);
		EXPECT_FALSE(is_mounted(t / "x/cam"));
	}
}

// The owner of a directory above the mount point renames it and leaves a
// symlink to another mount at the old path.
TEST(CamsimOwnMount, ARenameAndASymlinkAboveNeverTakeAnotherMount)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, as camsim in CI containers";
	Vault vault;
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	Camsim cam({}, t / "U/d/cam");
	START(cam);
	int held = open((t / "U/d/cam").c_str(), O_PATH);
	ASSERT_GE(held, 0);
	ASSERT_EQ(as_nobody("cd '" + (t / "U") + "' && mv d e && mkdir d && "
	    "ln -s '" + vault.mount + "' d/cam").status, 0);
	EXPECT_EQ(cam.stop(), 0);
	EXPECT_TRUE(vault.intact());
	EXPECT_FALSE(is_mounted(t / "U/e/cam"));
	close(held);
}

// A mount point that is itself a mount: when camsim's mount was taken
// away by hand, camsim unmounts nothing.
TEST(CamsimOwnMount, AMountGoneByHandLeavesTheMountBeneath)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to mount a tmpfs";
	for (const char *how : { "umount -l", "fusermount3 -u -z" }) {
		Vault vault;
		Camsim cam({}, vault.mount);
		START(cam);
		int fd = open((vault.mount + "/log").c_str(), O_RDONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(sh(std::string(how) + " '" + vault.mount + "'").status,
		    0) << how;
		EXPECT_EQ(cam.stop(), 0) << how;
		EXPECT_TRUE(vault.intact()) << how;
		close(fd);
	}
}

// The mount table writes blanks, tabs, newlines and backslashes in a
// path as octal escapes: camsim finds its mount under such names, and
// under a name that looks like an escape itself.
TEST(CamsimOwnMount, NamesTheMountTableEscapesServe)
{
	for (const char *name : { "a b", "tab\there", "new\nline", "back\\slash",
	    "\\101", "\\040 \\" }) {
		Tree t;
		std::string dir = t / name;
		ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << name;
		Camsim cam({}, dir);
		START(cam);
		EXPECT_EQ(mount_count(dir), 1) << name;
		int fd = open(cam.device().c_str(), O_RDONLY);
		EXPECT_GE(fd, 0) << name;
		close(fd);
		EXPECT_EQ(cam.stop(), 0) << name;
		EXPECT_FALSE(is_mounted(dir)) << name;
		clear_mounts(dir);
	}
}

// camsim's watcher killed while camsim serves: camsim says so and starts
// another, which takes the mount down when camsim is killed in turn; a
// clean stop says nothing more.
TEST(CamsimOwnMount, AKilledWatcherIsReplaced)
{
	for (int sig : { SIGTERM, SIGKILL }) {
		Tree t;
		std::string dir = t / "cam", err = t / "err";
		mkdir(dir.c_str(), 0755);
		// in this test's process group: the new watcher is not killed
		// with camsim
		pid_t pid = spawn_camsim(dir, false, err);
		struct stat st;
		ASSERT_TRUE(eventually([&] {
			return stat((dir + "/video").c_str(), &st) == 0;
		}));
		std::string children = "/proc/" + std::to_string(pid) +
		    "/task/" + std::to_string(pid) + "/children";
		pid_t watcher = atoi(read_file(children).c_str());
		ASSERT_GT(watcher, 0);
		ASSERT_EQ(kill(watcher, SIGKILL), 0);
		const std::string notice = "camsim: its watcher was killed; "
		    "another watches its mount now\n";
		EXPECT_TRUE(eventually([&] { return read_file(err) == notice; }))
		    << read_file(err);
		pid_t next = atoi(read_file(children).c_str());
		EXPECT_GT(next, 0);
		EXPECT_NE(next, watcher);
		kill(pid, sig);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (sig == SIGTERM) {
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			    << status;
		}
		EXPECT_TRUE(eventually([&] { return !is_mounted(dir); })) << sig;
		EXPECT_EQ(read_file(err), notice) << sig;
		clear_mounts(dir);
	}
}

// With no room left for its record, camsim takes down the mount it made
// and says why: no later camsim could tell that mount for its own.
TEST(CamsimOwnMount, NoRoomForTheRecordLeavesNoMount)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	// root's records are in /run: a full one, in a namespace of its own
	static const char script[] =
	    "dir=$1; shift\n"
	    "mount -t tmpfs -o size=8k,mode=0755 full /run || exit 9\n"
	    "dd if=/dev/zero of=/run/fill bs=1k count=64 2>/dev/null\n"
	    "\"$@\" \"$dir\"; echo status=$?\n"
	    "awk -v d=\"$dir\" '$5 == d { print \"left mounted\" }' /proc/self/mountinfo\n";
	Tree t;
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	RunResult r = run("/usr/bin/unshare", { "unshare", "-m", "sh", "-c",
	    script, "-", dir, CAMSIM_PATH });
	EXPECT_EQ(r.out, "status=2\n") << r.err;
	EXPECT_EQ(r.err, "camsim: cannot record its mount on " + dir +
	    ": its record: " + strerror(ENOSPC) + "\n");
}

// Where the records of a user's claims go: the runtime directory, else
// a state directory in the user's home, and /tmp only for a user with
// neither.  There another user may have taken the name first: camsim says
// so at once, and never looks inside.  Each case runs in a mount
// namespace of its own, with a /tmp, a /root and a /dev/fuse of its own.
TEST(CamsimOwnMount, RecordsGoWhereOnlyTheUserWrites)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "unset XDG_RUNTIME_DIR\n"
	    "# a /tmp of its own, camsim and fuse_tree copied in: the build may\n"
	    "# lie under the real /tmp\n"
	    "stage=$1 camsim=$2 tree=$3; shift 3\n"
	    "mount -t tmpfs -o mode=1777 tmp \"$stage\" && mkdir -m 755 \"$stage/bin\" &&\n"
	    "cp \"$camsim\" \"$tree\" \"$stage/bin/\" && mount --bind \"$stage\" /tmp &&\n"
	    "fusedev=/tmp/dev\n"
	    FUSE_FOR_EVERYONE
	    "echo user_allow_other >/tmp/conf && mount --bind /tmp/conf /etc/fuse.conf &&\n"
	    "mount -t tmpfs -o mode=0755 run /run &&\n"
	    "mount -t tmpfs -o mode=0700 home /root &&\n"
	    "mkdir /tmp/cam && chown 65534:65534 /tmp/cam || exit 9\n"
	    "eval \"$1\"; shift\n"
	    "\"$@\" /tmp/cam 2>/tmp/err & p=$!; started=\"$started $p\"\n"
	    "i=0; while [ $i -lt 1000 ] && kill -0 $p 2>/dev/null &&\n"
	    "    ! [ -e /tmp/cam/video ]; do i=$((i + 1)); sleep 0.01; done\n"
	    "[ -e /tmp/cam/video ] && echo served\n"
	    "# a stopped server's mount is not to be listed\n"
	    "[ -n \"${f:-}\" ] || for d in /run/camsim-0 /root/.local/state/camsim-0 /tmp/camsim-0 \\\n"
	    "    /tmp/camsim-65534 /tmp/run/camsim-65534; do\n"
	    "    ls \"$d\" 2>/dev/null | grep -q claim && echo \"records in $d\"; done\n"
	    "kill $p 2>/dev/null; wait $p; echo status=$?; cat /tmp/err >&2\n"
	    "[ -z \"${f:-}\" ] || { kill -CONT $f; kill $f; wait $f; } 2>/dev/null\n";
	const std::string taken = "camsim: cannot mount on /tmp/cam: "
	    "/tmp/camsim-65534 is taken: it is not a directory of this user's "
	    "alone. This user has no runtime directory and no home for the "
	    "records of its claims; set XDG_RUNTIME_DIR to a directory of this "
	    "user's alone\n";
	std::vector<std::string> as_user = nobody;
	as_user.insert(as_user.end(), { "/tmp/bin/camsim", "--allow-other" });
	std::vector<std::string> as_root = { "/tmp/bin/camsim" };
	static const struct {
		const char *setup;
		bool root;
		std::string out, err;
	} table[] = {
		// nobody, whose home does not exist
		{ "", false, "served\nrecords in /tmp/camsim-65534\nstatus=0\n", "" },
		{ "mkdir -m 700 /tmp/run && chown 65534 /tmp/run && "
		  "export XDG_RUNTIME_DIR=/tmp/run",
		    false, "served\nrecords in /tmp/run/camsim-65534\nstatus=0\n", "" },
		// root: /run
		{ "", true, "served\nrecords in /run/camsim-0\nstatus=0\n", "" },
		// the name taken by another user, in any form
		{ "mkdir -m 700 /tmp/camsim-65534", false, "status=2\n", taken },
		{ "mkdir -m 777 /tmp/camsim-65534 && chown 65534 /tmp/camsim-65534",
		    false, "status=2\n", taken },
		{ "touch /tmp/camsim-65534", false, "status=2\n", taken },
		{ "mkfifo /tmp/camsim-65534", false, "status=2\n", taken },
		// a FUSE mount whose server is stopped: no answer is waited for
		{ "mkdir /tmp/camsim-65534 && { /tmp/bin/fuse_tree -d /tmp/camsim-65534 & "
		  "f=$!; started=\"$started $f\"; } && i=0 && while ! grep -q ' /tmp/camsim-65534 ' "
		  "/proc/self/mountinfo; do [ $((i += 1)) -lt 500 ] || exit 8; "
		  "sleep 0.01; done && kill -STOP $f", false, "status=2\n", taken },
		{ "mkdir /tmp/x && chown 65534 /tmp/x && ln -s x /tmp/camsim-65534",
		    false, "status=2\n", taken },
		// root, /run read-only: the home's state directory, not /tmp
		{ "mount -o remount,ro /run && mkdir -m 777 /tmp/camsim-0", true,
		    "served\nrecords in /root/.local/state/camsim-0\nstatus=0\n", "" },
	};
	for (const auto &c : table) {
		TempDir stage;
		std::vector<std::string> argv = { "unshare", "-m", "sh", "-c",
		    script, "-", stage.path, CAMSIM_PATH, FUSE_TREE_PATH, c.setup };
		const std::vector<std::string> &cmd = c.root ? as_root : as_user;
		argv.insert(argv.end(), cmd.begin(), cmd.end());
		RunResult r = run("/usr/bin/unshare", argv);
		EXPECT_EQ(r.out, c.out) << c.setup << "\n" << r.err;
		EXPECT_EQ(r.err, c.err) << c.setup;
	}
}

// A camsim that does not answer (stopped, here) delays a second one on
// the same directory a few seconds at most: claiming asks no FUSE server
// without a bound.
TEST(CamsimOwnMount, AStoppedCamsimDelaysTheNextOneABoundedTime)
{
	Camsim first;
	START(first);
	ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
	int err[2];
	ASSERT_EQ(pipe(err), 0);
	pid_t second = fork();
	if (second == 0) {
		dup2(err[1], 2);
		execl(CAMSIM_PATH, "camsim", first.mountpoint().c_str(),
		    (char *)nullptr);
		_exit(127);
	}
	close(err[1]);
	int status = -1;
	bool ended = eventually([&] {
		return waitpid(second, &status, WNOHANG) == second;
	});
	kill(first.pid(), SIGCONT);	// whatever became of the second
	if (!ended) {
		kill(second, SIGKILL);
		waitpid(second, &status, 0);
	}
	std::string said;
	char buf[256];
	for (ssize_t n; (n = read(err[0], buf, sizeof(buf))) > 0; )
		said.append(buf, (size_t)n);
	close(err[0]);
	EXPECT_TRUE(ended) << "the second camsim still waits";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
	EXPECT_EQ(said, "camsim: cannot mount on " + first.mountpoint() +
	    ": already a FUSE mount\n");
	EXPECT_EQ(first.stop(), 0);
}

// camsim run on dir until it serves, then stopped; what it said.
std::string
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
std::string
record_of(const std::string &dir)
{
	std::string prefix = records_prefix(dir.substr(0, dir.rfind('/')));
	return prefix.empty() ? "" : sh("ls -d '" + prefix + "'* 2>/dev/null").out;
}

// Which dead mounts camsim clears: only a camsim mount of this user's
// that a camsim of this user claimed, of the device the claim recorded;
// a live FUSE mount on the directory is never stacked on.
TEST(CamsimOwnMount, ClearsADeadMountOfItsOwnAndOnlyThatOne)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "reads root's records";
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	const std::string cleared = "camsim: cleared a dead camsim mount on " +
	    dir + "\n";

	// left by a killed camsim: cleared, named as without a trailing /
	for (const std::string &given : { dir, dir + "/", dir + "//" }) {
		ASSERT_TRUE(make_dead_mount(dir)) << given;
		EXPECT_EQ(said_by_camsim_on(given, err), cleared) << given;
		EXPECT_FALSE(is_mounted(dir)) << given;
		clear_mounts(dir);
	}

	// a record of another device: not this claim's mount
	ASSERT_TRUE(make_dead_mount(dir));
	std::string record = record_of(dir);
	record = record.substr(0, record.find('\n'));
	ASSERT_FALSE(record.empty());
	std::string kept = read_file(record);
	EXPECT_EQ(kept, "dev " + device_mounted_at(dir) + "\n");
	sh("printf 'dev 0:1\\n' >'" + record + "'");
	RunResult r = run(CAMSIM_PATH, { "camsim", dir });
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("made by no camsim of this user that claimed the "
	    "directory"), std::string::npos) << r.err;
	EXPECT_EQ(mount_count(dir), 1);
	sh("printf '" + kept.substr(0, kept.size() - 1) + "\\n' >'" + record + "'");
	EXPECT_EQ(said_by_camsim_on(dir, err), cleared);
	EXPECT_FALSE(is_mounted(dir));
	clear_mounts(dir);

	// a longer record left by an older claim, whose dead mount went by
	// hand: the next claim's record names its own device alone
	ASSERT_TRUE(make_dead_mount(dir));
	ASSERT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
	sh("printf 'dev 0:4294967295\\n' >'" + record + "'");
	ASSERT_TRUE(make_dead_mount(dir));
	EXPECT_EQ(read_file(record), "dev " + device_mounted_at(dir) + "\n");
	EXPECT_EQ(said_by_camsim_on(dir, err), cleared);
	EXPECT_FALSE(is_mounted(dir));
	clear_mounts(dir);

	// a live FUSE mount of another kind: refused, not stacked on
	pid_t tree = fork();
	if (tree == 0) {
		execl(FUSE_TREE_PATH, "fuse_tree", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	ASSERT_TRUE(eventually([&] { return is_mounted(dir); }));
	r = run(CAMSIM_PATH, { "camsim", dir });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "camsim: cannot mount on " + dir +
	    ": already a FUSE mount\n");
	EXPECT_EQ(mount_count(dir), 1);
	kill(tree, SIGTERM);
	waitpid(tree, nullptr, 0);
	clear_mounts(dir);
}

// A dead camsim mount counts as root's only with root's user_id: one
// left by nobody (with --allow-other, so that root may look at it) is
// refused, even where root's own record of the directory names its
// device.
TEST(CamsimOwnMount, AnotherUsersDeadCamsimMountIsRefusedByName)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "dir=$1 camsim=$2 prefix=$3; shift 3\n"
	    "fusedev=$dir.dev\n"
	    USERS_MAY_ALLOW_OTHER
	    SERVED
	    "# a camsim and all it started killed, its mount dead\n"
	    "dead() {\n"
	    "    setsid \"$@\" \"$dir\" 2>/dev/null & p=$!; started=\"$started $p\"\n"
	    "    served \"$dir\"\n"
	    "    kill -KILL -$p; wait $p\n"
	    "    i=0; while ! stat \"$dir\" 2>&1 | grep -q 'not connected'; do\n"
	    "        [ $((i += 1)) -lt 1000 ] || exit 7; sleep 0.01; done\n"
	    "}\n"
	    "dead \"$camsim\" && umount -l \"$dir\" || exit 6  # root's record\n"
	    "dead \"$@\" \"$camsim\" --allow-other || exit 5\n"
	    "dev=$(awk -v d=\"$dir\" '$5 == d { print $3 }' /proc/self/mountinfo)\n"
	    "for r in /run/camsim-0/\"$prefix\"*; do printf 'dev %s\\n' \"$dev\" >\"$r\"; done\n"
	    "timeout 10 \"$camsim\" \"$dir\"; echo status=$?  # served: 124\n"
	    "umount -l \"$dir\"\n";
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
	struct stat st;
	ASSERT_EQ(stat(t.top.path.c_str(), &st), 0);
	char prefix[64];
	snprintf(prefix, sizeof(prefix), "claim-%llx-%llx-",
	    (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
	std::vector<std::string> argv = { "unshare", "-m", "sh", "-c", script,
	    "-", dir, CAMSIM_PATH, prefix };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=2\n") << r.status << "\n" << r.err;
	EXPECT_NE(r.err.find("camsim: cannot mount on " + dir + ": a dead "
	    "camsim mount of another user (rw,user_id=65534,"), std::string::npos)
	    << r.err;
}

// Another user's camsim mount without --allow-other, dead or alive, is
// no directory root may look at: camsim names it.
TEST(CamsimOwnMount, AnotherUsersMountThatRootMayNotSeeIsNamed)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "dir=$1 camsim=$2; shift 2\n"
	    "fusedev=$dir.dev\n"
	    FUSE_FOR_EVERYONE
	    "setsid \"$@\" \"$camsim\" \"$dir\" 2>/dev/null & p=$!; started=$p\n"
	    "i=0; until awk -v d=\"$dir\" '$5 == d { f = 1 } END { exit !f }' \\\n"
	    "    /proc/self/mountinfo; do [ $((i += 1)) -lt 1000 ] || exit 8; sleep 0.01; done\n"
	    "timeout 10 \"$camsim\" \"$dir\"; echo status=$?\n"
	    "kill -KILL -$p; wait $p\n"
	    "timeout 10 \"$camsim\" \"$dir\"; echo status=$?\n"
	    "umount -l \"$dir\"\n";
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
	std::vector<std::string> argv = { "unshare", "-m", "sh", "-c", script,
	    "-", dir, CAMSIM_PATH };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=2\nstatus=2\n") << r.err;
	std::string named = "camsim: cannot mount on " + dir + ": a fuse.camsim "
	    "mount (camsim) of another user (rw,user_id=65534,";
	size_t first = r.err.find(named);
	EXPECT_NE(first, std::string::npos) << r.err;
	EXPECT_NE(r.err.find(named, first + 1), std::string::npos) << r.err;
}

// A camsim whose mount was taken down by hand while a file in it was
// open still serves that file, and holds its claim until it stops.
TEST(CamsimOwnMount, AClaimHeldWithoutAMountIsToldForWhatItMayBe)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "unmounts by hand as root";
	Camsim first;
	START(first);
	int fd = open((first.mountpoint() + "/log").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(umount2(first.mountpoint().c_str(), MNT_DETACH), 0);
	RunResult r = run(CAMSIM_PATH, { "camsim", first.mountpoint() });
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "camsim: cannot mount on " + first.mountpoint() + ": " +
	    held_by_another);
	close(fd);
	EXPECT_EQ(first.stop(), 0);
	Camsim next({}, first.mountpoint());
	EXPECT_TRUE(next.ready()) << next.failure();
}

// A user's camsim stopped after the user renamed a directory above its
// mount point takes its mount down where it is now, through fusermount3
// run in the directory that holds it, and leaves nothing at either path.
TEST(CamsimOwnMount, AUsersMountMovedByARenameAboveIsTakenDownWhereItIs)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "top=$1 camsim=$2; shift 2\n"
	    "fusedev=$top/dev\n"
	    USERS_MAY_ALLOW_OTHER
	    SERVED
	    "\"$@\" \"$camsim\" --allow-other \"$top/U/d/cam\" & p=$!; started=$p\n"
	    "served \"$top/U/d/cam\"\n"
	    "\"$@\" mv \"$top/U/d\" \"$top/U/e\" || exit 7\n"
	    "kill $p; wait $p; echo status=$?\n"
	    "awk -v t=\"$top\" 'index($5, t) == 1 && $5 ~ /cam$/ { print \"left\", $5 }' \\\n"
	    "    /proc/self/mountinfo\n";
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	std::vector<std::string> argv = { "unshare", "-m", "sh", "-c", script,
	    "-", t.top.path, CAMSIM_PATH };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=0\n") << r.err;
}

// The watcher of the camsim pid, stopped once it has closed its copy of
// the FUSE connection (its first step, just forked); 0 if none is found.
pid_t
stopped_watcher(pid_t pid)
{
	pid_t watcher = atoi(read_file("/proc/" + std::to_string(pid) +
	    "/task/" + std::to_string(pid) + "/children").c_str());
	bool closed = watcher > 0 && eventually([&] {
		return sh("ls -l /proc/" + std::to_string(watcher) + "/fd | "
		    "grep -q /dev/fuse").status != 0;
	});
	return closed && kill(watcher, SIGSTOP) == 0 ? watcher : 0;
}

// camsim's watcher keeps no copy of the FUSE connection: with the
// watcher stopped, a killed camsim's mount answers ENOTCONN at once, and
// the watcher, let go on, takes it down.
TEST(CamsimOwnMount, AKilledCamsimsMountIsDeadAtOnceWhileItsWatcherWaits)
{
	Tree t;
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	// in this test's process group: see ADeadMountOnItsWayDownIsWaitedFor
	pid_t pid = spawn_camsim(dir);
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	}));
	pid_t watcher = stopped_watcher(pid);
	ASSERT_GT(watcher, 0);
	ASSERT_EQ(kill(pid, SIGKILL), 0);
	ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
	// asked in a child: were the connection alive, nobody would answer
	pid_t asker = fork();
	if (asker == 0)
		_exit(stat(dir.c_str(), &st) != 0 && errno == ENOTCONN ? 0 : 1);
	int status = -1;
	bool answered = eventually([&] {
		return waitpid(asker, &status, WNOHANG) == asker;
	});
	kill(watcher, SIGCONT);
	if (!answered) {
		kill(asker, SIGKILL);
		waitpid(asker, &status, 0);
	}
	EXPECT_TRUE(answered && WIFEXITED(status) && WEXITSTATUS(status) == 0)
	    << status;
	EXPECT_TRUE(eventually([&] { return !is_mounted(dir); }));
	clear_mounts(dir);
}

// Whether the camsim pid, refused a claim held by another, has looked at
// what is on the directory and chosen to wait: it has reaped the child
// that asked (its children's page faults count) and sleeps.  Waits until
// it has, or has chosen otherwise and gone.
bool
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

// A dead camsim mount of this user's whose claim is still held (by the
// watcher of the camsim that died, stopped here) is on its way down: a
// second camsim waits for it instead of refusing, and serves once it is.
TEST(CamsimOwnMount, ADeadMountOnItsWayDownIsWaitedFor)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "looks for root's records";
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	// In this test's process group: were the watcher's group orphaned
	// by the death of the camsim, the kernel would wake it with SIGCONT.
	pid_t first = spawn_camsim(dir);
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	}));
	pid_t watcher = stopped_watcher(first);
	ASSERT_GT(watcher, 0);
	kill(first, SIGKILL);
	waitpid(first, nullptr, 0);

	pid_t second = spawn_camsim(dir, false, err);
	bool waiting = waits_for_claim(second);
	kill(watcher, SIGCONT);
	EXPECT_TRUE(waiting) << read_file(err);
	EXPECT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0 ||
		    waitpid(second, nullptr, WNOHANG) == second;
	}));
	EXPECT_EQ(stat((dir + "/video").c_str(), &st), 0) << read_file(err);
	kill(second, SIGTERM);
	int status = -1;
	waitpid(second, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(read_file(err), "");
	clear_mounts(dir);
}

// A mount made on top of camsim's: every path to camsim's mount, its
// root's descriptor too, leads to the one on top.  camsim, or its watcher
// once camsim is killed, leaves both and says what covers it; the claim
// stays, so that the next camsim there clears the dead mount once the
// cover is gone.
TEST(CamsimOwnMount, AMountOnTopIsLeftAndNamed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to mount a tmpfs";
	// the watcher, orphaned when camsim is killed, is this test's to reap
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	for (int sig : { SIGTERM, SIGKILL }) {
		Tree t;
		std::string dir = t / "cam", err = t / "err";
		mkdir(dir.c_str(), 0755);
		pid_t pid = spawn_camsim(dir, true, err);
		struct stat st;
		ASSERT_TRUE(eventually([&] {
			return stat((dir + "/video").c_str(), &st) == 0;
		}));
		ASSERT_EQ(::mount("cover", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
		sh("echo kept >'" + dir + "/file'");
		kill(pid, sig);
		int status = 0, watcher = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (sig == SIGTERM)
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
			    << status;
		else	// the watcher's turn
			EXPECT_GT(waitpid(-pid, &watcher, 0), 0);
		EXPECT_EQ(watcher, sig == SIGTERM ? 0 : 2 << 8) << sig;
		EXPECT_EQ(read_file(dir + "/file"), "kept\n") << sig;
		EXPECT_EQ(mount_count(dir), 2) << sig;
		EXPECT_EQ(read_file(err), "camsim: its mount on " + dir + " has a "
		    "tmpfs mount (cover) on " + dir + "; take that down first, "
		    "then run: umount -l " + dir + "\n") << sig;

		ASSERT_EQ(umount2(dir.c_str(), 0), 0);	// the cover
		Camsim next({}, dir);
		START(next);
		EXPECT_EQ(mount_count(dir), 1) << sig;
		EXPECT_EQ(next.stop(), 0);
		EXPECT_FALSE(is_mounted(dir)) << sig;
		clear_mounts(dir);
	}
}

// Between finding a dead mount and taking it down, the owner of the
// directory above swaps the path for a symlink to another mount.
TEST(CamsimOwnMount, ClearingADeadMountNeverFollowsASwappedPath)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, as camsim in CI containers";
	Vault vault;
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	std::string u = t / "U";
	for (int i = 0; i < 12 && !HasFailure(); i++) {
		ASSERT_TRUE(make_dead_mount(t / "U/d/cam")) << "try " << i;
		// nobody swaps d for a symlink to the vault and back, as fast
		// as it can
		pid_t swapper = fork();
		if (swapper == 0) {
			setpgid(0, 0);
			if (setgid(65534) != 0 || setuid(65534) != 0 ||
			    chdir(u.c_str()) != 0)
				_exit(1);
			for (;;) {
				rename("d", "real");
				if (symlink(vault.tree.top.path.c_str(), "d") == 0)
					sched_yield();
				unlink("d");
				rename("real", "d");
			}
		}
		Helper guard{ swapper };
		{
			Camsim cam({}, t / "U/d/cam");
			cam.stop();
		}
		stop_process(swapper);
		guard.pid = -1;
		sh("cd '" + u + "' && { [ -d real ] && rm -f d && mv real d; } ; true");
		EXPECT_TRUE(vault.intact()) << "try " << i;
		clear_mounts(t / "U/d/cam");
	}
}

// Only a dead mount that a camsim of the same user left is cleared:
// another FUSE file system's, dead or alive, stays, and camsim refuses.
TEST(CamsimOwnMount, ClearsOnlyDeadCamsimMounts)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to stack a FUSE mount";
	// a dead mount of another kind on a live camsim
	{
		Camsim cam;
		START(cam);
		pid_t tree = fork();
		if (tree == 0) {
			execl(FUSE_TREE_PATH, "fuse_tree", "-d",
			    cam.mountpoint().c_str(), (char *)nullptr);
			_exit(127);
		}
		ASSERT_TRUE(eventually([&] {
			return mount_count(cam.mountpoint()) == 2;
		}));
		kill(tree, SIGKILL);
		waitpid(tree, nullptr, 0);
		RunResult r = run(CAMSIM_PATH, { "camsim", cam.mountpoint() });
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "camsim: cannot mount on " + cam.mountpoint() +
		    ": a dead fuse mount (fuse_tree), not camsim's\n");
		EXPECT_EQ(mount_count(cam.mountpoint()), 2);
		umount2(cam.mountpoint().c_str(), MNT_DETACH);
		EXPECT_EQ(cam.stop(), 0);
	}
	// a live file system that calls itself camsim and answers ENOTCONN
	{
		TempDir dir;
		pid_t fake = fork();
		if (fake == 0) {
			execl(FUSE_TREE_PATH, "fuse_tree", "-c", "-e",
			    dir.path.c_str(), (char *)nullptr);
			_exit(127);
		}
		ASSERT_TRUE(eventually([&] { return is_mounted(dir.path); }));
		RunResult r = run(CAMSIM_PATH, { "camsim", dir.path });
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find("made by no camsim of this user"),
		    std::string::npos) << r.err;
		EXPECT_TRUE(is_mounted(dir.path));
		EXPECT_TRUE(running(fake));
		kill(fake, SIGTERM);
		waitpid(fake, nullptr, 0);
		EXPECT_TRUE(eventually([&] { return !is_mounted(dir.path); }));
	}
}

// Another user's locks on the directory or the one above it neither block
// nor delay camsim; nor does a camsim beside it stuck on a full stderr.
TEST(CamsimOwnMount, NoOtherUserOrStuckCamsimDelaysTheClaim)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to lock as another user";
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	mkdir((t / "cam").c_str(), 0755);
	{
		Helper up{ start_as_nobody("exec flock -s '" + t.top.path +
		    "' sh -c 'echo locked; exec sleep 600'") };
		Helper here{ start_as_nobody("exec flock -s '" + (t / "cam") +
		    "' sh -c 'echo locked; exec sleep 600'") };
		ASSERT_GT(up.pid, 0);
		ASSERT_GT(here.pid, 0);
		Camsim cam({}, t / "cam");
		START(cam);
		EXPECT_EQ(cam.stop(), 0);
	}

	// clearing a dead mount, with nobody reading what it says
	mkdir((t / "stuck").c_str(), 0755);
	ASSERT_TRUE(make_dead_mount(t / "stuck"));
	int err[2];
	ASSERT_EQ(pipe2(err, O_NONBLOCK), 0);
	while (write(err[1], "xxxxxxxxxxxxxxxx", 16) > 0)
		;
	fcntl(err[1], F_SETFL, 0);
	pid_t stuck = fork();
	if (stuck == 0) {
		dup2(err[1], 2);
		execl(CAMSIM_PATH, "camsim", (t / "stuck").c_str(), (char *)nullptr);
		_exit(127);
	}
	close(err[1]);
	{
		Camsim beside({}, t / "cam");
		EXPECT_TRUE(beside.ready()) << beside.failure();
	}
	// on the stuck one's own directory, a second camsim waits a few
	// seconds at most
	if (eventually([&] { return !is_mounted(t / "stuck"); })) {
		RunResult r = run(CAMSIM_PATH, { "camsim", t / "stuck" });
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "camsim: cannot mount on " + (t / "stuck") +
		    ": " + held_by_another);
	}
	close(err[0]);	// the stuck camsim's write fails: it goes on
	kill(stuck, SIGTERM);
	waitpid(stuck, nullptr, 0);
	clear_mounts(t / "stuck");
}

// A mask inherited across exec does not keep the stopping signals out.
TEST(CamsimOwnMount, StopsOnSignalsThatWereBlockedAtStart)
{
	for (int sig : { SIGINT, SIGTERM, SIGHUP }) {
		sigset_t block, old;
		sigemptyset(&block);
		sigaddset(&block, sig);
		sigprocmask(SIG_BLOCK, &block, &old);
		Camsim cam;
		sigprocmask(SIG_SETMASK, &old, nullptr);
		START(cam);
		EXPECT_EQ(cam.stop(sig), 0) << sig;
		EXPECT_FALSE(is_mounted(cam.mountpoint())) << sig;
	}
}

// Killed by a signal it does not catch, after a rename moved its mount,
// camsim leaves no dead mount at the new place.
TEST(CamsimOwnMount, AFatalSignalAfterAMoveLeavesNoDeadMount)
{
	for (int sig : { SIGQUIT, SIGUSR1, SIGKILL }) {
		Tree t;
		mkdir((t / "x").c_str(), 0755);
		mkdir((t / "x/cam").c_str(), 0755);
		Camsim cam({}, t / "x/cam");
		START(cam);
		ASSERT_EQ(rename((t / "x").c_str(), (t / "y").c_str()), 0);
		EXPECT_EQ(cam.stop(sig), 128 + sig) << sig;
		EXPECT_TRUE(eventually([&] { return !is_mounted(t / "y/cam"); }))
		    << sig;
		clear_mounts(t / "y/cam");
	}
}

// Short of descriptors, camsim either refuses at the start or takes its
// mount down at the end, or says what to run: never a silent dead mount.
TEST(CamsimOwnMount, ShortOfDescriptorsNoMountIsLeftUnsaid)
{
	for (int limit = 6; limit <= 14; limit++) {
		Tree t;
		mkdir((t / "x").c_str(), 0755);
		mkdir((t / "x/cam").c_str(), 0755);
		std::string err = t / "err";
		pid_t pid = fork();
		if (pid == 0) {
			int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(e, 2);
			close(e);
			struct rlimit rl = { (rlim_t)limit, (rlim_t)limit };
			setrlimit(RLIMIT_NOFILE, &rl);
			// the leak checker needs descriptors of its own
			setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
			execl(CAMSIM_PATH, "camsim", (t / "x/cam").c_str(),
			    (char *)nullptr);
			_exit(127);
		}
		int status = -1;
		struct stat st;
		bool served = eventually([&] {
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				return true;
			}
			return stat((t / "x/cam/video").c_str(), &st) == 0;
		}) && pid > 0;
		if (served) {
			ASSERT_EQ(rename((t / "x").c_str(), (t / "y").c_str()), 0);
			kill(pid, SIGTERM);
			waitpid(pid, &status, 0);
		}
		ASSERT_TRUE(WIFEXITED(status)) << limit;
		int code = WEXITSTATUS(status);
		std::string said = read_file(err);
		std::string where = t / (served ? "y/cam" : "x/cam");
		if (code == 0) {
			EXPECT_TRUE(served) << limit;
			EXPECT_FALSE(is_mounted(where)) << limit;
			EXPECT_EQ(said, "") << limit;
		} else {
			EXPECT_EQ(code, 2) << limit << ": " << said;
			EXPECT_NE(said, "") << limit;
			if (is_mounted(where)) {
				EXPECT_NE(said.find("run: fusermount3 -u -z " + where),
				    std::string::npos) << limit << ": " << said;
			}
		}
		clear_mounts(where);
	}
}

// --allow-other as fusermount3 reads /etc/fuse.conf: whole lines, cut at
// '#', blanks trimmed, the option alone.  Run by nobody, with its own
// fuse.conf in a mount namespace of its own.
// In a mount namespace of its own: conf as /etc/fuse.conf, a /dev/fuse
// that nobody may open, and cmd (a camsim on dir, in Tree t) run by nobody
// until it serves, then stopped; what it printed, its status, and whether
// it left a mount on dir.
RunResult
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
	    "awk -v d=\"$dir\" '$5 == d { print \"left mounted\" }' /proc/self/mountinfo\n";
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
	std::vector<std::string> argv = { "unshare", "-m", "sh", "-c",
	    script, "-", file, dir, dev };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	argv.insert(argv.end(), cmd.begin(), cmd.end());
	return run("/usr/bin/unshare", argv);
}

TEST(CamsimOwnMount, AllowOtherReadsFuseConfAsFusermountDoes)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const struct {
		std::string conf;
		bool allowed;
	} table[] = {
		{ "user_allow_other\n", true },
		{ "user_allow_other#local\n", true },
		{ "  user_allow_other\t \n", true },
		{ "# a comment\nmount_max = 1000\nuser_allow_other\n", true },
		{ "#user_allow_other\n", false },
		{ "user_allow_other extra\n", false },
		{ "user_allow_others\n", false },
		{ "user_allow_other", false },	// no newline: fusermount3 skips it
		{ "", false },
		// a line longer than fusermount3 reads is skipped whole, not
		// read as two
		{ std::string(300, ' ') + "user_allow_other\n", false },
	};
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	for (const auto &c : table) {
		RunResult r = nobody_camsim(t, c.conf,
		    { CAMSIM_PATH, "--allow-other", t / "cam" });
		if (c.allowed) {
			EXPECT_EQ(r.out, "served\nstatus=0\n") << c.conf << r.err;
		} else {
			EXPECT_EQ(r.out, "status=2\n") << c.conf;
			EXPECT_NE(r.err.find("camsim: --allow-other needs the line "
			    "user_allow_other in /etc/fuse.conf"), std::string::npos)
			    << c.conf << r.err;
		}
	}
}

// A user's camsim unmounts with the fusermount3 that libfuse mounted
// with, whatever PATH finds first, and judges by the mount table, not by
// what fusermount3 says.
TEST(CamsimOwnMount, AUsersUnmountTrustsNoFusermountOnPath)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	std::string fake = t / "bin";
	mkdir(fake.c_str(), 0755);
	sh("printf '#!/bin/sh\\nexit 0\\n' >'" + fake + "/fusermount3' && "
	    "chmod 755 '" + fake + "/fusermount3'");
	// a copy nobody may run wherever the build lies (/root, say)
	std::string camsim = t / "camsim";
	ASSERT_EQ(sh(std::string("cp " CAMSIM_PATH " '") + camsim + "'").status, 0);
	for (const std::string &path : { fake + ":/usr/bin:/bin",
	    std::string("/nonexistent") }) {
		// --allow-other: the script, root, looks in
		RunResult r = nobody_camsim(t, "user_allow_other\n", {
		    "/usr/bin/env", "PATH=" + path, camsim, "--allow-other",
		    t / "cam" });
		EXPECT_EQ(r.out, "served\nstatus=0\n") << path << "\n" << r.err;
	}
}

namespace {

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

// camsim's exit status, once it has exited of itself; -1 if it has not.
int
status_of(pid_t pid)
{
	int status = -1;
	bool gone = eventually([&] {
		return waitpid(pid, &status, WNOHANG) == pid;
	});
	if (!gone) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Between opening its record and locking it, the camsim that held the
// record dropped it and another took a new one by the same name: the lock
// camsim then gets is on a record no longer named, and no claim.  It
// waits on the new one's holder, then refuses.
TEST(CamsimRaces, ALockOnARecordUnlinkedMeanwhileIsNoClaim)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "takes root's records";
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	Gate gate(t / "gate");
	pid_t pid = spawn_camsim(dir, true, err, gate.at("flock"));
	Helper guard{ pid };
	ASSERT_TRUE(gate.reached()) << read_file(err);
	std::string record = record_of(dir);
	record.erase(record.find_last_not_of('\n') + 1);
	ASSERT_EQ(unlink(record.c_str()), 0) << record;
	int newer = open(record.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(newer, 0);
	ASSERT_EQ(flock(newer, LOCK_EX), 0);
	gate.open_gate();
	int status = status_of(pid);
	guard.pid = -1;
	close(newer);
	unlink(record.c_str());
	EXPECT_EQ(status, 2);
	EXPECT_EQ(read_file(err), "camsim: cannot mount on " + dir + ": " +
	    held_by_another);
	EXPECT_FALSE(is_mounted(dir));
	clear_mounts(dir);
}

// Swapped for a symlink once camsim has resolved it, the mount point is
// refused: the directory claimed is never one a symlink leads to.
TEST(CamsimRaces, ASymlinkSwappedInAtTheMountPointIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "renames in a directory of root's";
	Tree t;
	std::string dir = t / "cam", err = t / "err", other = t / "other";
	mkdir(dir.c_str(), 0755);
	mkdir(other.c_str(), 0755);
	Gate gate(t / "gate");
	pid_t pid = spawn_camsim(dir, true, err, gate.at("flock"));
	Helper guard{ pid };
	ASSERT_TRUE(gate.reached()) << read_file(err);
	ASSERT_EQ(rename(dir.c_str(), (t / "cam.real").c_str()), 0);
	ASSERT_EQ(symlink(other.c_str(), dir.c_str()), 0);
	gate.open_gate();
	EXPECT_EQ(status_of(pid), 2);
	guard.pid = -1;
	EXPECT_EQ(read_file(err), "camsim: cannot mount on " + dir +
	    ": not a directory\n");
	EXPECT_FALSE(is_mounted(other));
	EXPECT_FALSE(is_mounted(t / "cam.real"));
	EXPECT_EQ(record_of(t / "cam.real"), "");	// dropped with the claim
	clear_mounts(other);
	clear_mounts(t / "cam.real");
}

// root mounts on the directory claimed and takes down its own mount
// through descriptors: a rename above and a symlink put at the old path
// just before either call redirect neither.  camsim finds its mount
// where the rename took it.
TEST(CamsimRaces, ASwappedPathRedirectsNeitherRootsMountNorItsUnmount)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "root mounts by descriptor";
	for (const char *call : { "mount", "umount2" }) {
		Vault vault;
		Tree t;
		mkdir((t / "x").c_str(), 0755);
		std::string dir = t / "x/cam", moved = t / "y/cam", err = t / "err";
		mkdir(dir.c_str(), 0755);
		Gate gate(t / "gate");
		pid_t pid = spawn_camsim(dir, true, err, gate.at(call));
		Helper guard{ pid };
		auto swap = [&] {
			// the vault's mount is at vault/cam, as camsim's at x/cam
			return rename((t / "x").c_str(), (t / "y").c_str()) == 0 &&
			    symlink(vault.tree.top.path.c_str(),
			    (t / "x").c_str()) == 0;
		};
		struct stat st;
		if (std::string(call) == "mount") {
			ASSERT_TRUE(gate.reached()) << read_file(err);
			ASSERT_TRUE(swap());
			gate.open_gate();
			ASSERT_TRUE(eventually([&] {
				return stat((moved + "/video").c_str(), &st) == 0;
			})) << read_file(err);
			kill(pid, SIGTERM);
		} else {
			ASSERT_TRUE(eventually([&] {
				return stat((dir + "/video").c_str(), &st) == 0;
			})) << read_file(err);
			kill(pid, SIGTERM);
			ASSERT_TRUE(gate.reached()) << read_file(err);
			ASSERT_TRUE(swap());
			gate.open_gate();
		}
		EXPECT_EQ(status_of(pid), 0) << call;
		guard.pid = -1;
		EXPECT_EQ(read_file(err), "") << call;
		EXPECT_TRUE(vault.intact()) << call;
		EXPECT_FALSE(is_mounted(moved)) << call;
		clear_mounts(moved);
		unlink((t / "x").c_str());
	}
}

// The claim is held until the mount is down: a camsim that starts while
// another stops there waits for the claim instead of refusing, and serves
// once the first is gone.
TEST(CamsimRaces, ACamsimStartingWhileAnotherStopsWaitsForIt)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "drops root's record";
	Tree t;
	std::string dir = t / "cam", err = t / "err", err2 = t / "err2";
	mkdir(dir.c_str(), 0755);
	Gate gate(t / "gate");
	pid_t first = spawn_camsim(dir, true, err, gate.at("unlinkat"));
	Helper guard{ first };
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	})) << read_file(err);
	kill(first, SIGTERM);
	ASSERT_TRUE(gate.reached()) << read_file(err);	// about to drop it

	pid_t second = spawn_camsim(dir, true, err2);
	Helper guard2{ second };
	bool waiting = waits_for_claim(second);
	gate.open_gate();
	EXPECT_TRUE(waiting) << read_file(err2);
	EXPECT_EQ(status_of(first), 0);
	guard.pid = -1;
	EXPECT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	})) << read_file(err2);
	kill(second, SIGTERM);
	EXPECT_EQ(status_of(second), 0);
	guard2.pid = -1;
	EXPECT_EQ(read_file(err) + read_file(err2), "");
	clear_mounts(dir);
}

// A user's camsim has fusermount3 unmount the name in the directory that
// holds its mount, from that directory's descriptor: the owner of the
// directories above, who swaps one for a symlink to another of the same
// user's camsim mounts just before fusermount3 starts, redirects nothing.
TEST(CamsimRaces, ASwappedPathRedirectsNoUsersUnmount)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "top=$1 camsim=$2 gate=$3; shift 3\n"
	    "fusedev=$top/dev\n"
	    USERS_MAY_ALLOW_OTHER
	    SERVED
	    "\"$@\" /usr/bin/env LD_PRELOAD=\"$gate\" CAMSIM_GATE=fchdir \\\n"
	    "    CAMSIM_GATE_DIR=\"$top/gate\" \\\n"
	    "    ASAN_OPTIONS=verify_asan_link_order=0 \"$camsim\" --allow-other \\\n"
	    "    \"$top/U/d/cam\" & p=$!\n"
	    "\"$@\" \"$camsim\" --allow-other \"$top/U/e/cam\" & other=$!\n"
	    "started=\"$p $other\"\n"
	    "served \"$top/U/d/cam\"; served \"$top/U/e/cam\"\n"
	    "kill $p; head -c 1 \"$top/gate/reached\" >/dev/null\n"
	    "\"$@\" mv \"$top/U/d\" \"$top/U/d.real\" &&\n"
	    "\"$@\" ln -s e \"$top/U/d\" || exit 7\n"
	    "echo g >\"$top/gate/go\"\n"
	    "wait $p; echo status=$?\n"
	    "[ -e \"$top/U/e/cam/video\" ] && echo the other serves\n"
	    "kill $other; wait $other\n"
	    "awk -v t=\"$top\" 'index($5, t) == 1 && $5 ~ /cam$/ { print \"left\", $5 }' \\\n"
	    "    /proc/self/mountinfo\n";
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	ASSERT_EQ(as_nobody("mkdir -p '" + (t / "U/e/cam") + "'").status, 0);
	Gate gate(t / "gate");
	// copies nobody may read wherever the build lies (/root, say)
	ASSERT_EQ(sh(std::string("cp " CAMSIM_PATH " '") + (t / "camsim") +
	    "' && cp " GATE_PATH " '" + (t / "gate.so") + "'").status, 0);
	std::vector<std::string> argv = { "unshare", "-m", "sh", "-c", script,
	    "-", t.top.path, t / "camsim", t / "gate.so" };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=0\nthe other serves\n") << r.status << "\n"
	    << r.err;
}

// The root directory is refused, however it is named.  In a mount
// namespace of its own: were it taken, the mount would cover nothing
// outside the test.
TEST(CamsimMount, RefusesTheRootDirectory)
{
	if (geteuid() != 0 || sh("unshare -m true").status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	for (const char *root : { "/", "//", "/tmp/..", "/." }) {
		RunResult r = run("/usr/bin/unshare", { "unshare", "-m",
		    "--propagation", "private", CAMSIM_PATH, root });
		EXPECT_EQ(r.status, 2) << root;
		EXPECT_EQ(r.err, std::string("camsim: cannot mount on ") + root +
		    ": the root directory\n");
	}
}

// A camsim serving a mount taken down by hand, whose directories were
// then removed, still holds its claim.  The claim's record is named by
// the inode of the directory that held the mount point: a new directory
// never gets that inode meanwhile, so a camsim on it is not refused as
// if the old one held it.  Only a file system that hands a freed inode
// to the next directory at once can show it.
TEST(CamsimOwnMount, AClaimOnRemovedDirectoriesHoldsNoNewOnesName)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "unmounts by hand as root";
	Tree t;
	struct stat a, b;
	mkdir((t / "probe").c_str(), 0755);
	stat((t / "probe").c_str(), &a);
	rmdir((t / "probe").c_str());
	mkdir((t / "probe").c_str(), 0755);
	stat((t / "probe").c_str(), &b);
	rmdir((t / "probe").c_str());
	if (a.st_ino != b.st_ino)
		GTEST_SKIP() << "this file system does not reuse a freed inode "
		    "at once";

	std::string old = t / "x", dir = old + "/cam", err = t / "err";
	mkdir(old.c_str(), 0755);
	mkdir(dir.c_str(), 0755);
	stat(old.c_str(), &a);
	pid_t first = spawn_camsim(dir, true);
	Helper guard{ first };
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	}));
	int reader = open((dir + "/log").c_str(), O_RDONLY);
	ASSERT_GE(reader, 0);
	ASSERT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
	ASSERT_EQ(rmdir(dir.c_str()), 0);
	ASSERT_EQ(rmdir(old.c_str()), 0);

	std::string fresh = t / "y";
	mkdir(fresh.c_str(), 0755);
	mkdir((fresh + "/cam").c_str(), 0755);
	stat(fresh.c_str(), &b);
	EXPECT_NE(b.st_ino, a.st_ino);
	EXPECT_EQ(said_by_camsim_on(fresh + "/cam", err), "");
	close(reader);
	clear_mounts(fresh + "/cam");
}

// A killed camsim's connection kept alive a moment longer by another
// holder (its watcher, not yet scheduled to close its copy): the next
// camsim's question to the mount is still waiting when that holder lets
// go, and ends in ECONNABORTED.  The mount is as dead as one that
// answers ENOTCONN, and is cleared.  Here the test is that holder.
TEST(CamsimOwnMount, AConnectionThatDiesWhileAskedIsDead)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "takes a copy of camsim's connection";
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	pid_t pid = spawn_camsim(dir, true);
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	}));
	std::string fds = "/proc/" + std::to_string(pid) + "/fd";
	int target = atoi(sh("for f in '" + fds + "'/*; do [ \"$(readlink "
	    "\"$f\")\" = /dev/fuse ] && echo \"${f##*/}\"; done").out.c_str());
	int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
	int conn = pidfd >= 0 ? (int)syscall(SYS_pidfd_getfd, pidfd, target, 0) : -1;
	ASSERT_GE(conn, 0) << strerror(errno);
	close(pidfd);
	kill(-pid, SIGKILL);	// camsim and its watcher
	waitpid(pid, nullptr, 0);

	pid_t next = spawn_camsim(dir, true, err);
	Helper guard{ next };
	struct pollfd asked = { conn, POLLIN, 0 };
	bool waiting = eventually([&] { return poll(&asked, 1, 0) == 1; });
	close(conn);	// the connection's last holder lets go
	EXPECT_TRUE(waiting);
	EXPECT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0 ||
		    waitpid(next, nullptr, WNOHANG) == next;
	}));
	EXPECT_EQ(stat((dir + "/video").c_str(), &st), 0) << read_file(err);
	EXPECT_EQ(read_file(err), "camsim: cleared a dead camsim mount on " +
	    dir + "\n");
	kill(next, SIGTERM);
	EXPECT_EQ(status_of(next), 0);
	guard.pid = -1;
	clear_mounts(dir);
}
