// SPDX-License-Identifier: ISC
// camsim's claim on its directory: the directories it takes and refuses,
// the records of its claims, and the dead mounts it clears on the way.
#include "mount_helpers.h"

TEST(CamsimClaim, RefusesWhatIsNotAFreeDirectory)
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

// A directory inside another FUSE file system is no FUSE mount of its
// own: camsim serves it.
TEST(CamsimClaim, ADirectoryInsideAnotherFuseFileSystemServes)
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
TEST(CamsimClaim, ADeadMountLeftByAnEarlyDeathIsCleared)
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

TEST(CamsimClaim, TwoStartedAtOnceNeverStack)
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

TEST(CamsimClaim, ASymlinkToADirectoryServes)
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

// Where the records of a user's claims go: /run for root, else a state
// directory in the user's home, and /tmp only for a user with none.
// There another user may have taken the name first: camsim says so at
// once, and never looks inside.  The environment never moves them: a
// user's camsims of a desktop session and of a cron job must find each
// other's.  Each case runs in a mount namespace of its own, with a /tmp,
// a /root, a /dev/fuse and, where nobody gets a home, an /etc/passwd of
// its own.
TEST(CamsimClaim, RecordsGoWhereOnlyTheUserWrites)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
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
	    "    /tmp/camsim-65534 /tmp/run/camsim-65534 /tmp/home/.local/state/camsim-65534; do\n"
	    "    ls \"$d\" 2>/dev/null | grep -q claim && echo \"records in $d\"; done\n"
	    "kill $p 2>/dev/null; wait $p; echo status=$?; cat /tmp/err >&2\n"
	    "[ -z \"${f:-}\" ] || { kill -CONT $f; kill $f; wait $f; } 2>/dev/null\n";
	const std::string taken = "camsim: cannot mount on /tmp/cam: "
	    "/tmp/camsim-65534 is taken: it is not a directory of this user's "
	    "alone. This user has no home of its own for the records of its "
	    "claims; give it one in the password database, or have "
	    "/tmp/camsim-65534 removed\n";
	// nobody, given a home of its own in /tmp/home
	const std::string home = "mkdir -p -m 700 /tmp/home && chown 65534 /tmp/home && "
	    "sed 's|^nobody:\\([^:]*:[^:]*:[^:]*:[^:]*\\):[^:]*:|nobody:\\1:/tmp/home:|' "
	    "/etc/passwd >/tmp/passwd && mount --bind /tmp/passwd /etc/passwd";
	const std::string runtime = "mkdir -m 700 /tmp/run && chown 65534 /tmp/run && "
	    "export XDG_RUNTIME_DIR=/tmp/run";
	std::vector<std::string> as_user(nobody.begin(), nobody.end());
	as_user.insert(as_user.end(), { "/tmp/bin/camsim", "--allow-other" });
	std::vector<std::string> as_root = { "/tmp/bin/camsim" };
	const struct {
		std::string setup;
		bool root;
		std::string out, err;
	} table[] = {
		// nobody, whose home does not exist: its runtime directory
		// or not
		{ "", false, "served\nrecords in /tmp/camsim-65534\nstatus=0\n", "" },
		{ runtime, false, "served\nrecords in /tmp/camsim-65534\nstatus=0\n", "" },
		// nobody with a home: its runtime directory or not
		{ home, false, "served\nrecords in /tmp/home/.local/state/camsim-65534\n"
		    "status=0\n", "" },
		{ home + " && " + runtime, false, "served\n"
		    "records in /tmp/home/.local/state/camsim-65534\nstatus=0\n", "" },
		// root: /run
		{ "", true, "served\nrecords in /run/camsim-0\nstatus=0\n", "" },
		// the name taken by another user, in any form
		{ "mkdir -m 700 /tmp/camsim-65534", false, "status=2\n", taken },
		{ "mkdir -m 777 /tmp/camsim-65534 && chown 65534 /tmp/camsim-65534",
		    false, "status=2\n", taken },
		{ "touch /tmp/camsim-65534", false, "status=2\n", taken },
		{ "mkfifo /tmp/camsim-65534", false, "status=2\n", taken },
		// a FUSE mount whose server is stopped: no answer is waited
		// for.  The server is in a session of its own: stopped in the
		// test's group, it would be woken were that group orphaned.
		{ "mkdir /tmp/camsim-65534 && { setsid /tmp/bin/fuse_tree -d /tmp/camsim-65534 & "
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
		std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c",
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
TEST(CamsimClaim, AStoppedCamsimDelaysTheNextOneABoundedTime)
{
	Tree t;
	std::string dir = t / "cam";
	mkdir(dir.c_str(), 0755);
	StopGroup stop;
	Killed killed;
	pid_t first = spawn_camsim(dir, false, "", {}, &stop);
	killed.add(first);
	struct stat st;
	ASSERT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0;
	}));
	ASSERT_EQ(kill(first, SIGSTOP), 0);
	int err[2];
	ASSERT_EQ(pipe(err), 0);
	pid_t second = fork();
	if (second == 0) {
		dup2(err[1], 2);
		execl(CAMSIM_PATH, "camsim", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	close(err[1]);
	int status = -1;
	bool ended = eventually([&] {
		return waitpid(second, &status, WNOHANG) == second;
	});
	std::string still = ended ? "" : doing(second);
	kill(first, SIGCONT);	// whatever became of the second
	if (!ended) {
		kill(second, SIGKILL);
		waitpid(second, &status, 0);
	}
	std::string said;
	char buf[256];
	for (ssize_t n; (n = read(err[0], buf, sizeof(buf))) > 0; )
		said.append(buf, (size_t)n);
	close(err[0]);
	EXPECT_TRUE(ended) << "the second camsim still waits: " << still;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
	EXPECT_EQ(said, "camsim: cannot mount on " + dir +
	    ": already a FUSE mount\n");
	kill(first, SIGTERM);
	EXPECT_EQ(status_of(first), 0);
	clear_mounts(dir);
}

// Which dead mounts camsim clears: only a camsim mount of this user's
// that a camsim of this user claimed, of the device the claim recorded;
// a live FUSE mount on the directory is never stacked on.
TEST(CamsimClaim, ClearsADeadMountOfItsOwnAndOnlyThatOne)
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
TEST(CamsimClaim, AnotherUsersDeadCamsimMountIsRefusedByName)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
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
	    "dev=$(awk -v d=\"$dir\" '" AWK_MOUNT_POINT "mount_point() == d {\n"
	    "    print $3 }' /proc/self/mountinfo)\n"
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
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c", script,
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
TEST(CamsimClaim, AnotherUsersMountThatRootMayNotSeeIsNamed)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	static const char script[] =
	    KILLS_WHAT_IT_STARTS
	    "dir=$1 camsim=$2; shift 2\n"
	    "fusedev=$dir.dev\n"
	    FUSE_FOR_EVERYONE
	    "setsid \"$@\" \"$camsim\" \"$dir\" 2>/dev/null & p=$!; started=$p\n"
	    "i=0; until awk -v d=\"$dir\" '" AWK_MOUNT_POINT "mount_point() == d {\n"
	    "    f = 1 } END { exit !f }' \\\n"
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
	std::vector<std::string> argv = { IN_NAMESPACES, "sh", "-c", script,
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
TEST(CamsimClaim, AClaimHeldWithoutAMountIsToldForWhatItMayBe)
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

// A dead camsim mount of this user's whose claim is still held (by the
// watcher of the camsim that died, stopped here) is on its way down: a
// second camsim waits for it instead of refusing, and serves once it is.
TEST(CamsimClaim, ADeadMountOnItsWayDownIsWaitedFor)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "looks for root's records";
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	StopGroup stop;
	Killed killed;
	pid_t watcher = dead_mount_held(dir, &killed, stop);
	ASSERT_GT(watcher, 0);

	pid_t second = spawn_camsim(dir, false, err);
	killed.add(second);
	struct stat st;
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

// Only a dead mount that a camsim of the same user left is cleared:
// another FUSE file system's, dead or alive, stays, and camsim refuses.
TEST(CamsimClaim, ClearsOnlyDeadCamsimMounts)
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
TEST(CamsimClaim, NoOtherUserOrStuckCamsimDelaysTheClaim)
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

TEST(CamsimClaim, AllowOtherReadsFuseConfAsFusermountDoes)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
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

// The root directory is refused, however it is named.  In a mount
// namespace of its own: were it taken, the mount would cover nothing
// outside the test.
TEST(CamsimClaim, RefusesTheRootDirectory)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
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
TEST(CamsimClaim, AClaimOnRemovedDirectoriesHoldsNoNewOnesName)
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
TEST(CamsimClaim, AConnectionThatDiesWhileAskedIsDead)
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

// A FUSE server that reads a request and never answers it (a server on a
// dead link, or any user's with allow_other on a shared directory): the
// child that asked cannot be ended, not even by SIGKILL, until the server
// answers or goes.  camsim refuses within its bound all the same, and
// what it leaves waiting goes with the server.
TEST(CamsimClaim, AServerThatNeverAnswersDelaysTheClaimABoundedTime)
{
	// camsim's orphans are this test's to reap, and to count
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	pid_t server = fork();
	if (server == 0) {
		setpgid(0, 0);	// for Helper
		execl(FUSE_TREE_PATH, "fuse_tree", "-m", dir.c_str(),
		    (char *)nullptr);
		_exit(127);
	}
	Helper stop_server{ server };
	// the mount table only: a stat here would be the request never answered
	ASSERT_TRUE(eventually([&] { return is_mounted(dir); }));

	pid_t pid = spawn_camsim(dir, false, err);
	EXPECT_EQ(status_of(pid), 2) << read_file(err);
	EXPECT_EQ(read_file(err), "camsim: cannot mount on " + dir +
	    ": a FUSE mount whose server does not answer\n");
	// The child that asked still waits on the server, killed.
	std::string self = std::to_string(getpid());
	std::string children = read_file("/proc/" + self + "/task/" + self +
	    "/children");
	EXPECT_NE(children, std::to_string(server) + " ") << "no child waits";
	kill(server, SIGKILL);
	waitpid(server, nullptr, 0);
	EXPECT_TRUE(eventually([&] {
		pid_t r;
		while ((r = waitpid(-1, nullptr, WNOHANG)) > 0)
			;
		return r < 0 && errno == ECHILD;
	})) << "left waiting: " << read_file("/proc/" + self + "/task/" +
	    self + "/children");
	clear_mounts(dir);
}

// A killed camsim's watcher, stopped: the dead mount's claim stays held.
// The next camsim names what holds it, instead of a camsim starting.
TEST(CamsimClaim, AStoppedWatcherIsNamed)
{
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	StopGroup stop;
	Killed killed;
	pid_t watcher = dead_mount_held(dir, &killed, stop);
	ASSERT_GT(watcher, 0);

	pid_t second = spawn_camsim(dir, false, err);
	killed.add(second);
	EXPECT_EQ(status_of(second), 2);
	EXPECT_EQ(read_file(err), "camsim: cannot mount on " + dir + ": a "
	    "dead camsim mount, whose claim process " + std::to_string(watcher) +
	    " (camsim, stopped) holds: the watcher of the camsim that died, "
	    "which takes the mount down unless it is stopped; continue or "
	    "kill it, then run camsim again\n");
	// let go on, it takes the mount down
	kill(watcher, SIGCONT);
	EXPECT_TRUE(eventually([&] { return !is_mounted(dir); }));
	clear_mounts(dir);
}
