// SPDX-License-Identifier: ISC
// The trees the mount tests work in, run as root: one that cannot be
// made stops its test, saying why, and removing one takes only what the
// test made there.
#include <sched.h>
#include <sys/mount.h>

#include <stdexcept>

#include "mount_helpers.h"

namespace {

// TMPDIR set to value while it lives, then as it was.
struct TmpdirAs {
	std::string old;
	bool was_set;
	explicit TmpdirAs(const std::string &value) {
		const char *v = getenv("TMPDIR");
		was_set = v != nullptr;
		old = was_set ? v : "";
		setenv("TMPDIR", value.c_str(), 1);
	}
	~TmpdirAs() {
		if (was_set)
			setenv("TMPDIR", old.c_str(), 1);
		else
			unsetenv("TMPDIR");
	}
	TmpdirAs(const TmpdirAs &) = delete;
	TmpdirAs &operator=(const TmpdirAs &) = delete;
};

bool
exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

bool
put(const std::string &path)
{
	return sh("echo kept >'" + path + "'").status == 0;
}

} // namespace

// Where mkdtemp fails, no test goes on without a tree of its own: Tree
// throws, which fails the test at once, with mkdtemp's reason and the
// TMPDIR it tried, and nothing is removed anywhere.
TEST(Trees, OneThatCannotBeMadeStopsTheTestSayingWhy)
{
	TempDir outer;
	std::string kept = outer.path + "/kept", file = outer.path + "/file";
	ASSERT_TRUE(put(kept));
	ASSERT_TRUE(put(file));
	static const struct {
		const char *tmpdir;	// under outer
		int err;
	} cases[] = {
		{ "/missing", ENOENT },
		{ "/file", ENOTDIR },
	};
	for (const auto &c : cases) {
		std::string tmpdir = outer.path + c.tmpdir, said;
		{
			TmpdirAs as(tmpdir);
			try {
				Tree t;
				ADD_FAILURE() << "a tree made in " << tmpdir << ": " <<
				    t.top.path;
			} catch (const std::runtime_error &e) {
				said = e.what();
			}
		}
		std::string want = "no tree for the test: mkdtemp " + tmpdir;
		want += "/camsim-test-XXXXXX: ";
		want += strerror(c.err);
		want += " (TMPDIR \"" + tmpdir + "\")";
		EXPECT_EQ(said, want);
		EXPECT_EQ(read_file(kept), "kept\n") << c.tmpdir;
		EXPECT_EQ(read_file(file), "kept\n") << c.tmpdir;
	}
}

// A tree goes with all in it; one whose path names another directory by
// the time the test ends (moved aside, and a directory or a link to one
// put in its place) is left as it is, and so is what its path names now.
TEST(Trees, RemovedOnlyWhileItsPathNamesTheOneMade)
{
	static const struct {
		const char *what;
		const char *in_its_place;	// run with $1 the path, $2 outer
	} cases[] = {
		{ "still the one made", nullptr },
		{ "a directory", "mkdir \"$1\" && echo kept >\"$1/file\"" },
		{ "a link to one", "ln -s \"$2/victim\" \"$1\"" },
	};
	for (const auto &c : cases) {
		TempDir outer;
		std::string victim = outer.path + "/victim", moved =
		    outer.path + "/moved";
		ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
		ASSERT_TRUE(put(victim + "/file"));
		std::string path;
		{
			std::unique_ptr<TempDir> inner;
			{
				TmpdirAs as(outer.path);
				inner = std::make_unique<TempDir>();
			}
			path = inner->path;
			ASSERT_EQ(mkdir((path + "/sub").c_str(), 0755), 0);
			ASSERT_TRUE(put(path + "/sub/mine"));
			if (c.in_its_place != nullptr) {
				ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
				ASSERT_EQ(run("/bin/sh", { "sh", "-c",
				    c.in_its_place, "-", path, outer.path }).status,
				    0) << c.what;
			}
		}
		EXPECT_EQ(read_file(victim + "/file"), "kept\n") << c.what;
		if (c.in_its_place == nullptr) {
			EXPECT_FALSE(exists(path)) << c.what;
			continue;
		}
		EXPECT_EQ(read_file(moved + "/sub/mine"), "kept\n") << c.what;
		EXPECT_EQ(read_file(path + "/file"), "kept\n") << c.what;
	}
}

// What is mounted in a tree stays, with all below it: another file
// system, and a bind mount of the tree's own, which shares its device.
// In a child in a mount namespace of its own, whose mounts end with it.
TEST(Trees, NothingOnAMountInsideIsRemoved)
{
	SKIP_UNLESS_ROOT_WITH_NAMESPACES();
	TempDir outer;
	std::string keep = outer.path + "/keep";
	ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
	ASSERT_TRUE(put(keep + "/file"));
	std::string result = outer.path + "/result";
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		die_with(parent);
		std::string said;
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			_exit(90);
		{
			std::unique_ptr<TempDir> inner;
			{
				TmpdirAs as(outer.path);
				inner = std::make_unique<TempDir>();
			}
			std::string bind = inner->path + "/bind", fs =
			    inner->path + "/tmpfs";
			if (mkdir(bind.c_str(), 0755) != 0 ||
			    mkdir(fs.c_str(), 0755) != 0 ||
			    mount(keep.c_str(), bind.c_str(), nullptr, MS_BIND,
			    nullptr) != 0 ||
			    mount("trees", fs.c_str(), "tmpfs", 0, "size=64k") != 0 ||
			    !put(fs + "/file") || !put(inner->path + "/mine"))
				_exit(91);
			std::string path = inner->path;
			inner.reset();
			said = std::string(exists(path + "/mine") ?
			    "the tree's own file stayed\n" : "") +
			    (read_file(fs + "/file") == "kept\n" ? "" :
			    "the tmpfs's file went\n") +
			    (read_file(bind + "/file") == "kept\n" ? "" :
			    "the bind mount's file went\n");
		}
		int fd = open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		_exit(fd >= 0 && write(fd, said.data(), said.size()) ==
		    (ssize_t)said.size() ? 0 : 92);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(read_file(result), "");
	EXPECT_EQ(read_file(keep + "/file"), "kept\n");
}
