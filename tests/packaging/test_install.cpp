// SPDX-License-Identifier: ISC
// cmake --install into a temporary DESTDIR, and the Debian package.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// Checks what the build hands to users by running the real tools on it: the installed tree, the
// Debian packages, whether two builds give the same bytes, and the bash completion. The work goes
// through shell, whose return value and captured output the assertions compare. Each test makes
// its own directory with scratch and removes it on its last line. The first two tests install and
// pack what already stands in BUILD_DIR, so that must be built beforehand; the reproducibility
// test builds its own copies from SOURCE_DIR, and the completion test needs only the script there.
const char *const programs[] = { "camsize", "camwindow", "camconfig", "camsim" };

// Runs a shell command; its status and all it printed.
int
shell(const std::string &cmd, std::string *out)
{
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	char buf[512];

	out->clear();
	if (p == nullptr)
		return -1;
	while (fgets(buf, sizeof(buf), p))
		*out += buf;
	// This is the wait status, not the exit code: 0 is success, but a command that exits 1 gives
	// 256. For a pipeline it is the status of the last command.
	return pclose(p);
}

// The source and build directories as words of a command.
std::string
source_dir()
{
	return shell_word(SOURCE_DIR);
}

std::string
build_dir()
{
	return shell_word(BUILD_DIR);
}

// Builds the packages from the sources in a fresh build directory under dir.
int
package(const std::string &dir, std::string *out)
{
	const std::string d = shell_word(dir);
	return shell("cmake -S " + source_dir() + " -B " + d + " -DCAMTOOLS_TESTS=OFF"
	    " >/dev/null && cmake --build " + d + " -j $(nproc) >/dev/null"
	    " && cd " + d + " && cpack -G DEB >/dev/null", out);
}

TEST(Install, ProgramsPagesDocsAndCompletionUnderDestdir)
{
	TempDir tree;
	std::string dest = tree.path, out;
	ASSERT_EQ(shell("DESTDIR=" + shell_word(dest) + " cmake --install " +
	    build_dir() + " --prefix /opt/cam", &out), 0) << out;

	const std::string share = dest + "/opt/cam/share/";
	for (const char *p : programs) {
		struct stat st;
		std::string bin = dest + "/opt/cam/bin/" + p;
		std::string page = share + "man/man1/" + p + ".1.gz";
		ASSERT_EQ(stat(bin.c_str(), &st), 0) << bin;
		EXPECT_TRUE(st.st_mode & S_IXUSR) << bin;
		ASSERT_EQ(stat(page.c_str(), &st), 0) << page;
		EXPECT_EQ(shell("gzip -dc " + shell_word(page) +
		    " | groff -man -ww -z", &out), 0) << page;
		EXPECT_EQ(out, "") << page;
		// the version is the project's
		EXPECT_EQ(shell("gzip -dc " + shell_word(page) +
		    " | grep -c '^\\.TH .*\"camtools "
		    CAMTOOLS_VERSION "\"'", &out), 0) << page;
		std::string completion = share + "bash-completion/completions/" + p;
		EXPECT_EQ(stat(completion.c_str(), &st), 0) << completion;
	}
	for (const char *doc : { "README.md.gz", "copyright", "changelog.gz" }) {
		struct stat st;
		std::string path = share + "doc/camtools/" + doc;
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
	}

	// The installed tools run.
	RunResult r = run(dest + "/opt/cam/bin/camsize", { "camsize" });
	EXPECT_EQ(r.status, 1);
}

// The tools' package for a camera's board needs libc alone; the
// simulator's brings FUSE.  Debian's checker finds no error or warning.
TEST(Install, TwoDebianPackagesThatLintianAccepts)
{
	if (CAMTOOLS_SANITIZE)
		GTEST_SKIP() << "a sanitizer build is no package to ship";
	TempDir tree;
	std::string dir = tree.path, out;
	ASSERT_EQ(shell("lintian --version", &out), 0) << "lintian: " << out;
	ASSERT_EQ(shell("cd " + shell_word(dir) + " && cpack -G DEB --config " +
	    shell_word(BUILD_DIR "/CPackConfig.cmake"), &out), 0) << out;

	static const struct {
		const char *deb;
		std::vector<std::string> files;
	} table[] = {
		{ "camtools_" CAMTOOLS_VERSION "_amd64.deb", { "usr/bin/camsize",
		    "usr/bin/camwindow", "usr/bin/camconfig",
		    "usr/share/man/man1/camsize.1.gz",
		    "usr/share/man/man1/camwindow.1.gz",
		    "usr/share/man/man1/camconfig.1.gz",
		    "usr/share/doc/camtools/copyright",
		    "usr/share/doc/camtools/changelog.gz",
		    "usr/share/bash-completion/completions/camsize" } },
		{ "camsim_" CAMTOOLS_VERSION "_amd64.deb", { "usr/bin/camsim",
		    "usr/share/man/man1/camsim.1.gz",
		    "usr/share/doc/camsim/copyright",
		    "usr/share/doc/camsim/changelog.gz",
		    "usr/share/bash-completion/completions/camsim" } },
	};
	for (const auto &t : table) {
		std::string deb = dir + "/" + t.deb;
		ASSERT_EQ(shell("dpkg-deb -c " + shell_word(deb), &out), 0) << out;
		for (const std::string &f : t.files)
			EXPECT_NE(out.find("./" + f + "\n"), std::string::npos)
			    << f << "\n" << out;
		EXPECT_EQ(out.find("camsim") != std::string::npos,
		    std::string(t.deb).rfind("camsim", 0) == 0) << out;
		// lintian's own verdict: a run that fails is no acceptance
		EXPECT_EQ(shell("lintian --fail-on error,warning " +
		    shell_word(deb), &out), 0) << out;
	}
	ASSERT_EQ(shell("dpkg-deb -f " + shell_word(dir + "/" + table[0].deb) +
	    " Depends", &out), 0);
	if (CAMTOOLS_STATIC)
		EXPECT_EQ(out, "\n");	// static tools need nothing at all
	else
		EXPECT_EQ(out.rfind("libc6 (>= ", 0), 0u) << out;
	EXPECT_EQ(out.find(','), std::string::npos) << out;
	ASSERT_EQ(shell("dpkg-deb -f " + shell_word(dir + "/" + table[1].deb) +
	    " Depends", &out), 0);
	// Each dependency by name, without its version.
	std::string names = ",";
	for (size_t at = 0; at < out.size(); ) {
		at = out.find_first_not_of(" ,\n", at);
		if (at == std::string::npos)
			break;
		size_t end = out.find_first_of(" ,\n", at);
		names += out.substr(at, end - at) + ",";
		at = out.find(',', at);
	}
	// fusermount3, then the package that holds each library camsim was
	// linked against, as dpkg -S tells it (libfuse3-3 on Debian 12,
	// libfuse3-4 on 13); with a merged /usr the path may be a link's.
	std::string owners;
	ASSERT_EQ(shell("cd " + build_dir() + R"sh( && for lib in $(readelf -dW camsim |
	    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
	    path=$(ldd camsim | awk -v l="$lib" '$1 == l { print $3 }')
	    dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")"
	    done | cut -d: -f1 | sort -u)sh", &owners), 0) << owners;
	EXPECT_NE(owners.find("libfuse3-"), std::string::npos) << owners;
	owners = "fuse3\n" + owners;
	for (size_t at = 0, end; (end = owners.find('\n', at)) !=
	    std::string::npos; at = end + 1) {
		std::string dep = owners.substr(at, end - at);
		EXPECT_NE(names.find("," + dep + ","), std::string::npos)
		    << dep << ": " << out;
	}
}

TEST(Install, PackagesAreIdenticalFromAnyBuildDirectory)
{
	TempDir tree;
	std::string dir = tree.path, out;
	ASSERT_EQ(package(dir + "/one", &out), 0) << out;
	ASSERT_EQ(package(dir + "/two/deeper", &out), 0) << out;
	for (const char *deb : { "camtools_" CAMTOOLS_VERSION "_amd64.deb",
	    "camsim_" CAMTOOLS_VERSION "_amd64.deb" }) {
		// cmp fails unless both are there, byte for byte the same
		EXPECT_EQ(shell("cmp " + shell_word(dir + "/one/" + deb) + " " +
		    shell_word(dir + "/two/deeper/" + deb), &out), 0) << deb <<
		    ": " << out;
	}
}

// What bash offers after each word (words as a command line gives them),
// from the installed completion.
std::string
complete(const std::string &devroot, const std::string &words, int cword)
{
	RunOptions merged;
	merged.merge = true;
	return run("/bin/bash", { "bash", "-c", "_camtools_devroot=" +
	    shell_word(devroot) + "; . " + source_dir() +
	    "/completion/camtools.bash; COMP_WORDS=(" + words + "); COMP_CWORD=" +
	    std::to_string(cword) + "; $(complete -p ${COMP_WORDS[0]} | "
	    "sed 's/.*-F \\([^ ]*\\).*/\\1/'); echo \"${COMPREPLY[*]}\"" },
	    merged).out;
}

TEST(Install, CompletionOffersOptionsAndCaptureNodes)
{
	TempDir tree;
	std::string root = tree.path, out;
	ASSERT_EQ(shell("cd " + shell_word(root) + " && mkdir -p v4l/by-id v4l/by-path && touch"
	    " video0 video1 null v4l/by-id/usb-cam v4l/by-path/pci-cam", &out), 0)
	    << out;

	EXPECT_EQ(complete(root, "camsize -", 1), "-s -d -f -H -h -w\n");
	EXPECT_EQ(complete(root, "camconfig -", 1), "-c -d -r -w -i -s -p\n");
	EXPECT_EQ(complete(root, "camsim --no", 1), "--no-crop\n");
	EXPECT_EQ(complete(root, "camwindow -d \"\"", 2), root + "/video0 " +
	    root + "/video1 " + root + "/v4l/by-id/usb-cam " + root +
	    "/v4l/by-path/pci-cam\n");
	EXPECT_EQ(complete(root, "camsize -w 320 -d " + shell_word(root + "/v"),
	    4), root + "/video0 " + root + "/video1 " + root +
	    "/v4l/by-id/usb-cam " + root + "/v4l/by-path/pci-cam\n");
}

} // namespace
