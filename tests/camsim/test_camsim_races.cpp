// SPDX-License-Identifier: ISC
// Races with camsim's mount code made to land every time: camsim held at
// one call by the gate while the test does what a racing user would.
#include "mount_helpers.h"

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

// Between finding a dead mount of its own on the directory claimed and
// taking it down, the owner of the directory above renames it and puts a
// symlink to another mount at the old path.  camsim takes the dead mount
// down through its descriptor, where the rename moved it, and serves
// there, on the directory it claimed.
TEST(CamsimRaces, ClearingADeadMountNeverFollowsASwappedPath)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, as camsim in CI containers";
	Vault vault;
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	std::string dir = t / "U/d/cam", moved = t / "U/real/cam", err = t / "err";
	ASSERT_TRUE(make_dead_mount(dir));
	Gate gate(t / "gate");
	pid_t pid = spawn_camsim(dir, true, err, gate.at("umount2"));
	Helper guard{ pid };
	ASSERT_TRUE(gate.reached()) << read_file(err);
	// the vault's mount is at vault/cam, as the dead one at U/d/cam
	ASSERT_EQ(as_nobody("cd '" + (t / "U") + "' && mv d real && ln -s '" +
	    vault.tree.top.path + "' d").status, 0);
	gate.open_gate();
	int status = -1;
	struct stat st;
	bool served = eventually([&] {
		return stat((moved + "/video").c_str(), &st) == 0 ||
		    waitpid(pid, &status, WNOHANG) == pid;
	}) && status == -1;
	EXPECT_TRUE(vault.intact());
	EXPECT_TRUE(served) << (status == -1 ? "not serving yet" :
	    "exited, wait status " + std::to_string(status)) << ": " <<
	    read_file(err);
	if (served) {
		EXPECT_EQ(mount_count(moved), 1);	// camsim's, the dead one gone
		kill(pid, SIGTERM);
		EXPECT_EQ(status_of(pid), 0);
		EXPECT_FALSE(is_mounted(moved));
	}
	if (served || status != -1)
		guard.pid = -1;	// reaped
	EXPECT_EQ(read_file(err), "camsim: cleared a dead camsim mount on " + dir +
	    "\n");
	clear_mounts(moved);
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
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	static const char script[] =
	    "top=$1 camsim=$2 gate=$3; shift 3\n"
	    GATE_WITHOUT_SPACES
	    USERS_SCRIPT_START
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
	    "awk -v t=\"$top\" '" AWK_MOUNT_POINT "index(mount_point(), t) == 1 &&\n"
	    "    $5 ~ /cam$/ { print \"left\", mount_point() }' \\\n"
	    "    /proc/self/mountinfo\n";
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	ASSERT_EQ(as_nobody("mkdir -p '" + (t / "U/e/cam") + "'").status, 0);
	Gate gate(t / "gate");
	RunResult r = race_with_nobody(t, script);
	EXPECT_EQ(r.out, "status=0\nthe other serves\n") << r.status << "\n"
	    << r.err;
}

// A request that woke camsim's wait is withdrawn before camsim reads it:
// its client was killed meanwhile.  A stopping signal still ends camsim
// at once, not once some other request comes.
TEST(CamsimRaces, AStoppingSignalAfterAWithdrawnRequestEndsCamsim)
{
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	Gate gate(t / "gate");
	std::vector<std::string> env = gate.at("ppoll");
	env.push_back("CAMSIM_GATE_SKIP=1");	// past the connection's INIT
	pid_t pid = spawn_camsim(dir, true, err, env);
	Helper guard{ pid };
	ASSERT_TRUE(eventually([&] { return is_mounted(dir); }));
	pid_t client = fork();
	if (client == 0) {
		struct stat st;
		_exit(stat((dir + "/video").c_str(), &st));
	}
	ASSERT_TRUE(gate.reached()) << read_file(err);
	kill(client, SIGKILL);
	waitpid(client, nullptr, 0);
	gate.open_gate();
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	EXPECT_EQ(status_of(pid), 0) << read_file(err);
	guard.pid = -1;
	EXPECT_EQ(read_file(err), "");
	EXPECT_FALSE(is_mounted(dir));
	clear_mounts(dir);
}

// A killed camsim's watcher takes its dead mount down between the next
// camsim's two looks at the directory: the first sees a FUSE mount, the
// stat then answers for the directory beneath.  Looks that disagree are
// taken again, not read as a live mount there.
TEST(CamsimRaces, AMountTakenDownBetweenTwoLooksIsLookedAtAgain)
{
	Tree t;
	std::string dir = t / "cam", err = t / "err";
	mkdir(dir.c_str(), 0755);
	StopGroup stop;
	Killed killed;
	pid_t watcher = dead_mount_held(dir, &killed, stop);
	ASSERT_GT(watcher, 0);

	// held at the fork of its stat, after its look at the mount
	Gate gate(t / "gate");
	struct stat st;
	pid_t second = spawn_camsim(dir, false, err, gate.at("fork"));
	killed.add(second);
	ASSERT_TRUE(gate.reached()) << read_file(err);
	kill(watcher, SIGCONT);
	ASSERT_TRUE(eventually([&] { return !is_mounted(dir); }));
	gate.open_gate();
	EXPECT_TRUE(eventually([&] {
		return stat((dir + "/video").c_str(), &st) == 0 ||
		    waitpid(second, nullptr, WNOHANG) == second;
	}));
	EXPECT_EQ(stat((dir + "/video").c_str(), &st), 0) << read_file(err);
	kill(second, SIGTERM);
	EXPECT_EQ(status_of(second), 0);
	EXPECT_EQ(read_file(err), "");
	clear_mounts(dir);
}

// Root's camsim has claimed a directory that a user may mount on too; a
// user's camsim mounts there before root's mount lands, which then lands
// on top of the user's.  Root takes its own mount down (topmost, and
// root's) and refuses; the user's serves on.
TEST(CamsimRaces, RootsMountLandingOnAUsersTakesItselfDown)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	static const char script[] =
	    "top=$1 camsim=$2 gate=$3; shift 3\n"
	    GATE_WITHOUT_SPACES
	    USERS_SCRIPT_START
	    "/usr/bin/env LD_PRELOAD=\"$gate\" CAMSIM_GATE=mount \\\n"
	    "    CAMSIM_GATE_DIR=\"$top/gate\" \\\n"
	    "    ASAN_OPTIONS=verify_asan_link_order=0 \"$camsim\" \\\n"
	    "    \"$top/U/d/cam\" 2>\"$top/root.err\" & r=$!\n"
	    "started=$r\n"
	    "head -c 1 \"$top/gate/reached\" >/dev/null\n"
	    "\"$@\" \"$camsim\" --allow-other \"$top/U/d/cam\" & u=$!\n"
	    "started=\"$r $u\"\n"
	    "served \"$top/U/d/cam\"\n"
	    "echo g >\"$top/gate/go\"\n"
	    "wait $r; echo root=$?; cat \"$top/root.err\"\n"
	    "[ -e \"$top/U/d/cam/video\" ] && echo the user\\'s serves\n"
	    "awk -v t=\"$top\" '" AWK_MOUNT_POINT "index(mount_point(), t) == 1 &&\n"
	    "    $5 ~ /cam$/ { print $9 }' \\\n"
	    "    /proc/self/mountinfo\n"
	    "kill $u; wait $u; echo user=$?\n";
	Tree t;
	ASSERT_TRUE(nobody_owns_above(t));
	Gate gate(t / "gate");
	RunResult r = race_with_nobody(t, script);
	EXPECT_EQ(r.out, "root=2\ncamsim: cannot mount on " + (t / "U/d/cam") +
	    ": a fuse.camsim mount (camsim) made there meanwhile; its own "
	    "mount, on top of it, is taken down\nthe user's serves\n"
	    "camsim\nuser=0\n") << r.status << "\n" << r.err;
}
