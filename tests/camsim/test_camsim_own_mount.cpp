// SPDX-License-Identifier: ISC
// camsim's own mount: the signals that stop it, its watcher, and what it
// takes down: its own mount, wherever a rename moved it, and nothing that
// any user put in its way.
#include "mount_helpers.h"

// Dispositions inherited across exec: a background job of a
// non-interactive shell starts with SIGINT ignored, and service managers,
// nohup wrappers and language runtimes may leave any stopping signal, or
// SIGCHLD, ignored.  camsim starts, serves and stops on each all the same;
// with SIGCHLD ignored the kernel would reap the children it waits for.
TEST(CamsimOwnMount, StartsAndStopsWhateverSignalsItInheritsIgnored)
{
	for (int sig : { SIGINT, SIGTERM, SIGHUP }) {
		struct sigaction ign = {}, old_sig, old_chld;
		ign.sa_handler = SIG_IGN;
		sigaction(sig, &ign, &old_sig);
		sigaction(SIGCHLD, &ign, &old_chld);
		Camsim cam;
		sigaction(sig, &old_sig, nullptr);
		sigaction(SIGCHLD, &old_chld, nullptr);
		ASSERT_TRUE(cam.ready()) << strsignal(sig) << ": " << cam.failure();
		EXPECT_EQ(cam.stop(sig), 0) << strsignal(sig);
		EXPECT_FALSE(is_mounted(cam.mountpoint())) << strsignal(sig);
	}
}

// The mount moves with a directory renamed above it; camsim takes it
// down where it now is.
TEST(CamsimOwnMount, UnmountsWhereARenameMovedIt)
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

// Signals that come on top of the one that stops camsim must not end it
// by the signal half way through its unmount.
TEST(CamsimOwnMount, ABurstOfSignalsStillEndsCleanly)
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

TEST(CamsimOwnMount, AllowOtherServesEveryUser)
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
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	// root's records are in /run: a full one, in a namespace of its own
	static const char script[] =
	    "dir=$1; shift\n"
	    "mount -t tmpfs -o size=8k,mode=0755 full /run || exit 9\n"
	    "dd if=/dev/zero of=/run/fill bs=1k count=64 2>/dev/null\n"
	    "\"$@\" \"$dir\"; echo status=$?\n"
	    "awk -v d=\"$dir\" '" AWK_MOUNT_POINT "mount_point() == d {\n"
	    "    print \"left mounted\" }' /proc/self/mountinfo\n";
	Tree t;
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	RunResult r = run("/usr/bin/unshare", { IN_NAMESPACES, "sh", "-c",
	    script, "-", dir, CAMSIM_PATH });
	EXPECT_EQ(r.out, "status=2\n") << r.err;
	EXPECT_EQ(r.err, "camsim: cannot record its mount on " + dir +
	    ": its record: " + strerror(ENOSPC) + "\n");
}

// A user's camsim stopped after the user renamed a directory above its
// mount point takes its mount down where it is now, through fusermount3
// run in the directory that holds it, and leaves nothing at either path.
TEST(CamsimOwnMount, AUsersMountMovedByARenameAboveIsTakenDownWhereItIs)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	static const char script[] =
	    "top=$1 camsim=$2; shift 2\n"
	    USERS_SCRIPT_START
	    "\"$@\" \"$camsim\" --allow-other \"$top/U/d/cam\" & p=$!; started=$p\n"
	    "served \"$top/U/d/cam\"\n"
	    "\"$@\" mv \"$top/U/d\" \"$top/U/e\" || exit 7\n"
	    "kill $p; wait $p; echo status=$?\n"
	    "awk -v t=\"$top\" '" AWK_MOUNT_POINT "index(mount_point(), t) == 1 &&\n"
	    "    $5 ~ /cam$/ { print \"left\", mount_point() }' \\\n"
	    "    /proc/self/mountinfo\n";
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c", script,
	    "-", t.top.path, CAMSIM_PATH };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=0\n") << r.err;
}

// camsim's watcher keeps no copy of the FUSE connection: with the
// watcher stopped, a killed camsim's mount answers ENOTCONN at once, and
// the watcher, let go on, takes it down.
TEST(CamsimOwnMount, AKilledCamsimsMountIsDeadAtOnceWhileItsWatcherWaits)
{
	Tree t;
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	StopGroup stop;
	Killed killed;
	pid_t watcher = dead_mount_held(dir, &killed, stop);
	ASSERT_GT(watcher, 0);
	struct stat st;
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

// A user's camsim unmounts with the fusermount3 that libfuse mounted
// with, whatever PATH finds first, and judges by the mount table, not by
// what fusermount3 says.
TEST(CamsimOwnMount, AUsersUnmountTrustsNoFusermountOnPath)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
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

// How many processes run camsim on dir, camsim and its watcher alike, by
// their command line: in whatever namespace they are.
int
camsims_on(const std::string &dir)
{
	int n = 0;
	std::string want = std::string("camsim") + '\0' + dir + '\0';
	DIR *procs = opendir("/proc");
	for (struct dirent *p; procs && (p = readdir(procs)) != nullptr;) {
		if (!isdigit((unsigned char)p->d_name[0]))
			continue;
		std::string cmd = read_file(std::string("/proc/") + p->d_name +
		    "/cmdline");
		// argv[0] camsim, or a path ending in /camsim
		size_t at = cmd.size() >= want.size() ? cmd.size() - want.size() : 0;
		if (cmd.size() >= want.size() && cmd.compare(at, want.size(), want) == 0 &&
		    (at == 0 || cmd[at - 1] == '/') &&
		    std::count(cmd.begin(), cmd.end(), '\0') == 2)
			n++;
	}
	if (procs)
		closedir(procs);
	return n;
}

// The camsim on dir among parent's children, and that camsim's watcher:
// 0 for each not found.
void
camsim_and_watcher(pid_t parent, const std::string &dir, pid_t *camsim,
    pid_t *watcher)
{
	auto children = [](pid_t p) {
		std::string s = std::to_string(p);
		return read_file("/proc/" + s + "/task/" + s + "/children");
	};
	std::string want = std::string("camsim") + '\0' + dir + '\0';
	*camsim = *watcher = 0;
	std::istringstream kids(children(parent));
	for (pid_t p; kids >> p;)
		if (read_file("/proc/" + std::to_string(p) + "/cmdline") == want)
			*camsim = p;
	if (*camsim > 0)
		*watcher = (pid_t)strtol(children(*camsim).c_str(), nullptr, 10);
}

// The lines of the mount table for mounts on dir (a path with no blank).
std::string
mounts_on(const std::string &dir)
{
	std::istringstream table(read_file("/proc/self/mountinfo"));
	std::string out;
	for (std::string line; std::getline(table, line);)
		if (line.find(" " + dir + " ") != std::string::npos)
			out += line + "\n";
	return out;
}

// How a waited-for child ended, in words.
std::string
ending(const siginfo_t &info)
{
	if (info.si_code == CLD_EXITED)
		return "exit " + std::to_string(info.si_status);
	if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
		return std::string("killed by ") + strsignal(info.si_status);
	return "code " + std::to_string(info.si_code);
}

// Waits, ms milliseconds at most, for the test's child pid (its pidfd
// fd) to end, and reaps it: how it ended, in words, or else what it was
// doing when the wait gave up, or why it could not be waited for.
std::string
reap(pid_t pid, int fd, int ms, siginfo_t *info)
{
	struct pollfd end = { fd, POLLIN, 0 };
	if (fd < 0)
		return "not found";
	if (poll(&end, 1, ms) != 1)
		return "still running after " + std::to_string(ms / 1000) +
		    " s: " + doing(pid);
	if (waitid(P_PIDFD, (id_t)fd, info, WEXITED) != 0)
		return std::string("not waited for: ") + strerror(errno);
	return ending(*info);
}

} // namespace

// ctest's timeout kills a test's process alone.  What the test started
// dies with it all the same: its own camsim, whose watcher then takes the
// mount down and ends, and a script's, in the script's namespaces.  The
// test takes in the orphans (a subreaper), for the watcher's end to be
// waited for and told.
TEST(CamsimHarness, WhatAKilledTestStartedDiesWithIt)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	Tree t;
	std::string own = t / "own", scripted = t / "scripted", err = t / "err";
	mkdir(own.c_str(), 0755);
	mkdir(scripted.c_str(), 0755);
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	pid_t test = fork();
	if (test == 0) {
		spawn_camsim(own, false, err);
		run("/usr/bin/unshare", { IN_NAMESPACES, "sh", "-c",
		    "\"$1\" \"$2\" & sleep 600", "-", CAMSIM_PATH, scripted });
		_exit(0);
	}
	Killed killed;
	killed.add(test);
	// Once it serves: just after mounting, libfuse may fork a child to
	// note the mount in /etc/mtab (Debian 13's /bin/mount), which has
	// camsim's command line until it execs, and camsim forks its
	// watcher only once it has found its mount.
	pid_t camsim = 0, watcher = 0;
	struct stat st;
	EXPECT_TRUE(eventually([&] {
		if (stat((own + "/video").c_str(), &st) != 0)
			return false;
		camsim_and_watcher(test, own, &camsim, &watcher);
		return watcher > 0 && camsims_on(scripted) == 2;
	})) << camsim << " " << watcher << " " << camsims_on(scripted);
	killed.add(camsim);
	killed.add(watcher);
	std::string before = mounts_on(own);
	int dying = (int)syscall(SYS_pidfd_open, camsim, 0);
	int watching = (int)syscall(SYS_pidfd_open, watcher, 0);
	kill(test, SIGKILL);
	waitpid(test, nullptr, 0);

	// camsim, ours now, killed with the test, is reaped first: its end
	// wakes the watcher, which may be done before camsim's exit has
	// handed it to us, and a wait on it until then fails (ECHILD).  The
	// bounds, with the waits before and after, add up to well under
	// ctest's timeout (120 s), so that a hang fails with what it saw.
	siginfo_t died = {}, ended = {};
	std::string camsims_end = reap(camsim, dying, 20000, &died);
	EXPECT_TRUE(died.si_code == CLD_KILLED && died.si_status == SIGKILL)
	    << "camsim " << camsim << ": " << camsims_end << read_file(err);
	// the watcher, ours now, ends once the mount is down
	std::string watchers_end = died.si_pid == camsim ?
	    reap(watcher, watching, 30000, &ended) : "not waited for";
	EXPECT_TRUE(ended.si_code == CLD_EXITED && ended.si_status == 0 &&
	    !is_mounted(own)) << "watcher " << watcher << ": " << watchers_end <<
	    ", " << (is_mounted(own) ? "" : "not ") << "mounted\nbefore:\n" <<
	    before << "after:\n" << mounts_on(own) << read_file(err);
	for (int fd : { dying, watching })
		if (fd >= 0)
			close(fd);
	EXPECT_TRUE(eventually([&] {
		return camsims_on(own) == 0 && camsims_on(scripted) == 0;
	})) << camsims_on(own) << " " << camsims_on(scripted);
	prctl(PR_SET_CHILD_SUBREAPER, 0);
	clear_mounts(own);
}

// A user's unmount goes through fusermount3, whose own word is not taken:
// one that fails (here, the real one swapped for false once the mount is
// made) leaves the mount, and camsim says so, with what to run, and exits
// 2, as the mount table shows.
TEST(CamsimOwnMount, AUsersUnmountThatFusermountFailsIsNoUnmount)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	static const char script[] =
	    "top=$1 camsim=$2; shift 2\n"
	    USERS_SCRIPT_START
	    "\"$@\" \"$camsim\" --allow-other \"$top/cam\" 2>\"$top/err\" & p=$!\n"
	    "started=$p\n"
	    "served \"$top/cam\"\n"
	    "mount --bind /bin/false /usr/bin/fusermount3 || exit 7\n"
	    "kill $p; wait $p; echo status=$?; cat \"$top/err\"\n"
	    "awk -v d=\"$top/cam\" '" AWK_MOUNT_POINT "mount_point() == d {\n"
	    "    print \"left mounted\" }' /proc/self/mountinfo\n"
	    "umount /usr/bin/fusermount3 && umount -l \"$top/cam\"\n";
	Tree t;
	chmod(t.top.path.c_str(), 0755);
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
	// a copy nobody may run wherever the build lies (/root, say)
	ASSERT_EQ(sh(std::string("cp " CAMSIM_PATH " '") + (t / "camsim") +
	    "'").status, 0);
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c", script,
	    "-", t.top.path, t / "camsim" };
	argv.insert(argv.end(), nobody.begin(), nobody.end());
	RunResult r = run("/usr/bin/unshare", argv);
	EXPECT_EQ(r.out, "status=2\ncamsim: cannot unmount its mount on " + dir +
	    "; run: fusermount3 -u -z " + dir + "\nleft mounted\n") << r.status
	    << "\n" << r.err;
}
