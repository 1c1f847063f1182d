// SPDX-License-Identifier: ISC
// camsim's view of the mount table, what it reads of a descriptor's
// mount, and the unmount that both halves of its mount code share: the
// claim's of a dead mount, and the own mount's at the stop.
#include "mount_table.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace {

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

// The fusermount3 that libfuse mounts with, whatever PATH says: Debian's
// fuse3 installs it in /bin, or /usr/bin.
const char *const fusermount_paths[] = { "/usr/bin/fusermount3",
    "/bin/fusermount3" };

// Runs fusermount3 -u -z on name in the directory parent, from that very
// directory: no path is given that could be swapped meanwhile.  Its status
// is not trusted; the caller looks at the mount table.
void
fusermount_unmount(int parent, const std::string &name)
{
	int status;
	pid_t pid = fork();

	if (pid < 0)
		return;
	if (pid == 0) {
		if (fchdir(parent) != 0)
			_exit(126);
		for (const char *prog : fusermount_paths)
			execl(prog, "fusermount3", "-u", "-z", "-q", "--",
			    name.c_str(), (char *)nullptr);
		_exit(127);
	}
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
}

// A mount on this one or inside it: taking this one down would take that
// one too, or, on its root, take that one instead.
const Mount *
mounted_on(const std::vector<Mount> &v, const std::string &id)
{
	for (const Mount &m : v)
		if (m.parent == id)
			return &m;
	return nullptr;
}

} // namespace

bool
mounts(std::vector<Mount> *v)
{
	FILE *f = fopen("/proc/self/mountinfo", "re");
	char *line = nullptr;
	size_t cap = 0;

	v->clear();
	if (f == nullptr)
		return false;
	while (getline(&line, &cap, f) > 0) {
		std::vector<char *> fields;
		char *save = nullptr;
		for (char *t = strtok_r(line, " \n", &save); t;
		    t = strtok_r(nullptr, " \n", &save))
			fields.push_back(t);
		size_t dash = 6;
		while (dash < fields.size() && strcmp(fields[dash], "-") != 0)
			dash++;
		if (fields.size() < 5 || dash + 3 >= fields.size())
			continue;
		v->push_back({ fields[0], fields[1], fields[2],
		    unescape(fields[4]), fields[dash + 1], fields[dash + 2],
		    fields[dash + 3] });
	}
	bool ok = !ferror(f);
	free(line);
	fclose(f);
	return ok;
}

const Mount *
find_mount(const std::vector<Mount> &v, const std::string &id)
{
	for (const Mount &m : v)
		if (m.id == id)
			return &m;
	return nullptr;
}

bool
mount_of(int fd, std::string *id, std::string *dev)
{
	struct statx sx;

	if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW |
	    AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 ||
	    !(sx.stx_mask & STATX_MNT_ID))
		return false;
	*id = std::to_string(sx.stx_mnt_id);
	*dev = std::to_string(sx.stx_dev_major) + ":" +
	    std::to_string(sx.stx_dev_minor);
	return true;
}

bool
has_option(const std::string &options, const std::string &opt)
{
	return ("," + options + ",").find("," + opt + ",") != std::string::npos;
}

extern const char camsim_fstype[] = "fuse.camsim";

bool
is_users_camsim(const Mount &m)
{
	return m.fstype == camsim_fstype && m.source == "camsim" &&
	    has_option(m.super, "user_id=" + std::to_string(geteuid()));
}

std::string
fd_path(int fd)
{
	char link[64], buf[4096];

	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, buf, sizeof(buf) - 1);
	if (n <= 0)
		return "";
	return std::string(buf, (size_t)n);
}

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
listed(const std::string &id)
{
	std::vector<Mount> table;

	return !mounts(&table) || find_mount(table, id) != nullptr;
}

// Detaches the mount whose root fd is, verified to be id, now at path;
// true when the mount table no longer lists it.  root does it through the
// descriptor; others have fusermount3 do it, which takes only the
// caller's own FUSE mounts, on the name in its parent, checked there to be
// that mount.  A mount covered by another is left as it is: any path to
// it, the descriptor's too, leads to the one on top.
bool
detach(int fd, const std::string &id, const std::string &path,
    std::string *why)
{
	std::vector<Mount> table;
	const Mount *top = mounts(&table) ? mounted_on(table, id) : nullptr;

	if (top != nullptr) {
		*why = "its mount on " + path + " has a " + top->fstype +
		    " mount (" + top->source + ") on " + top->point +
		    "; take that down first, then run: " +
		    (geteuid() == 0 ? "umount -l " : "fusermount3 -u -z ") + path;
		return false;
	}
	if (geteuid() == 0) {
		char link[64];
		snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
		umount2(link, MNT_DETACH);
	} else {
		std::string now, dev;
		int parent = open(parent_of(path).c_str(),
		    O_PATH | O_DIRECTORY | O_CLOEXEC);
		int check = parent >= 0 ? openat(parent, base_of(path).c_str(),
		    O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
		if (check >= 0 && mount_of(check, &now, &dev) && now == id)
			fusermount_unmount(parent, base_of(path));
		for (int d : { check, parent })
			if (d >= 0)
				close(d);
	}
	if (!listed(id))
		return true;
	*why = "cannot unmount its mount on " + path + "; run: " +
	    (geteuid() == 0 ? "umount -l " : "fusermount3 -u -z ") + path;
	return false;
}
