// SPDX-License-Identifier: ISC
#include "mountpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/magic.h>

#include <vector>

namespace {

struct Mount {
	std::string id, point, fstype;
};

// The mount table escapes blanks, tabs, newlines and backslashes in a
// path as \ and three octal digits.
std::string
unescape(const char *s)
{
	std::string out;

	for (; *s; s++) {
		if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' &&
		    s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
			out += (char)((s[1] - '0') * 64 + (s[2] - '0') * 8 +
			    (s[3] - '0'));
			s += 3;
		} else {
			out += *s;
		}
	}
	return out;
}

// This process's mounts, in the order they were made.
std::vector<Mount>
mounts(void)
{
	std::vector<Mount> v;
	FILE *f = fopen("/proc/self/mountinfo", "re");
	char *line = nullptr;
	size_t cap = 0;

	if (f == nullptr)
		return v;
	while (getline(&line, &cap, f) > 0) {
		// id parent dev root point options [tags...] - fstype source ...
		std::vector<char *> fields;
		char *save = nullptr;
		for (char *t = strtok_r(line, " \n", &save); t;
		    t = strtok_r(nullptr, " \n", &save))
			fields.push_back(t);
		size_t dash = 6;
		while (dash < fields.size() && strcmp(fields[dash], "-") != 0)
			dash++;
		if (fields.size() < 5 || dash + 1 >= fields.size())
			continue;
		v.push_back({ fields[0], unescape(fields[4]), fields[dash + 1] });
	}
	free(line);
	fclose(f);
	return v;
}

const char camsim_fstype[] = "fuse.camsim";

std::string
parent_of(const std::string &path)
{
	std::vector<char> copy(path.begin(), path.end());
	copy.push_back('\0');
	return dirname(copy.data());
}

std::string
base_of(const std::string &path)
{
	std::vector<char> copy(path.begin(), path.end());
	copy.push_back('\0');
	return basename(copy.data());
}

bool
resolve(const std::string &path, std::string *real)
{
	char *r = realpath(path.c_str(), nullptr);

	if (r == nullptr)
		return false;
	*real = r;
	free(r);
	return true;
}

// A directory whose own device differs from its parent's is a mount point.
bool
is_fuse_mount(const std::string &path, int fd)
{
	struct stat st, parent;
	struct statfs fs;

	return fstat(fd, &st) == 0 &&
	    stat((path + "/..").c_str(), &parent) == 0 &&
	    parent.st_dev != st.st_dev && fstatfs(fd, &fs) == 0 &&
	    fs.f_type == FUSE_SUPER_MAGIC;
}

} // namespace

std::string
camsim_mount_id(const std::string &path)
{
	std::string id;

	for (const Mount &m : mounts())
		if (m.point == path && m.fstype == camsim_fstype)
			id = m.id;	// the last one made is on top
	return id;
}

std::string
mount_point_of(const std::string &id)
{
	for (const Mount &m : mounts())
		if (m.id == id)
			return m.point;
	return "";
}

bool
lazy_unmount(const std::string &path)
{
	int status;
	pid_t pid = fork();

	if (pid < 0)
		return false;
	if (pid == 0) {
		execlp("fusermount3", "fusermount3", "-u", "-z", "-q", "--",
		    path.c_str(), (char *)nullptr);
		_exit(127);
	}
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int
claim_mountpoint(const std::string &dir, std::string *path, std::string *why)
{
	// A mount point on which the connection is gone answers every access
	// with ENOTCONN, realpath's too: then its parent names it.
	bool dead = false;
	if (!resolve(dir, path)) {
		std::string parent;
		if (errno != ENOTCONN || !resolve(parent_of(dir), &parent)) {
			*why = strerror(errno);
			return -1;
		}
		*path = (parent == "/" ? "" : parent) + "/" + base_of(dir);
		dead = true;
	}

	// The parent's lock orders camsims starting beside each other, so
	// that one never takes for dead a mount that another has just made.
	int plock = open(parent_of(*path).c_str(),
	    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (plock >= 0)
		while (flock(plock, LOCK_EX) != 0 && errno == EINTR)
			;

	int fd = -1;
	struct stat st;
	if (dead || (stat(path->c_str(), &st) != 0 && errno == ENOTCONN)) {
		// Left by a camsim that died while its mount was being made.
		if (camsim_mount_id(*path).empty() || !lazy_unmount(*path)) {
			*why = strerror(ENOTCONN);
			goto out;
		}
		fprintf(stderr, "camsim: cleared a dead camsim mount on %s\n",
		    path->c_str());
	}
	if ((fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
		*why = errno == ENOTDIR ? "not a directory" : strerror(errno);
		goto out;
	}
	// Stacked camsims would take each other down, or one would serve
	// another's clients.
	if (is_fuse_mount(*path, fd)) {
		*why = "already a FUSE mount";
		close(fd);
		fd = -1;
		goto out;
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		*why = errno == EWOULDBLOCK ? "another camsim is starting on it" :
		    strerror(errno);
		close(fd);
		fd = -1;
	}
out:
	if (plock >= 0)
		close(plock);
	return fd;
}

bool
user_allow_other(void)
{
	FILE *f = fopen("/etc/fuse.conf", "re");
	char line[256];
	bool allowed = false;

	if (f == nullptr)
		return false;
	while (fgets(line, sizeof(line), f) != nullptr) {
		char word[32];
		if (sscanf(line, " %31s", word) == 1 &&
		    strcmp(word, "user_allow_other") == 0)
			allowed = true;
	}
	fclose(f);
	return allowed;
}
