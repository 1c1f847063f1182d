// SPDX-License-Identifier: ISC
#include "mountpoint.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace {

// One line of /proc/self/mountinfo:
// id parent major:minor root point options [tags...] - fstype source super
struct Mount {
	std::string id, parent, dev, point, fstype, source, super;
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

// This process's mounts, in the order they were made; false when the
// table cannot be read.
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

// What a descriptor's mount is, from the kernel's cached attributes: a
// FUSE mount whose server is gone still answers this.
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

const char camsim_fstype[] = "fuse.camsim";

// A mount of this user's camsims: the kernel sets user_id to whoever
// mounted, fusermount3 to its caller's uid.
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
resolve(const std::string &path, std::string *real)
{
	char *r = realpath(path.c_str(), nullptr);

	if (r == nullptr)
		return false;
	*real = r;
	free(r);
	return true;
}

// A directory on a mount of its own, not its parent's, is a mount point;
// a FUSE one by the mount table's type.  Only cached attributes and the
// table are read: a FUSE server that does not answer (stopped, say) is
// never asked.
bool
is_fuse_mount(int parent, int dir)
{
	std::string id, dev, up_id, up_dev;
	std::vector<Mount> table;

	if (!mount_of(dir, &id, &dev) || !mount_of(parent, &up_id, &up_dev) ||
	    id == up_id || !mounts(&table))
		return false;
	const Mount *m = find_mount(table, id);
	if (m == nullptr)
		return false;
	for (const char *fuse : { "fuse", "fuseblk" })
		if (m->fstype == fuse || m->fstype.rfind(std::string(fuse) + ".", 0) == 0)
			return true;
	return false;
}

// What stat of name in parent answers, asked in a child so that a FUSE
// server that does not answer delays camsim one second at most: 0, an
// errno (ENOTCONN for a mount whose server is gone), or ETIMEDOUT when
// no answer came.  FUSE's requests end on SIGKILL.
int
stat_bounded(int parent, const std::string &name)
{
	pid_t pid = fork();

	if (pid < 0)
		return errno;
	if (pid == 0) {
		struct stat st;
		_exit(fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ?
		    0 : errno & 0xff);
	}
	int status = 0;
	for (int ms = 0; ms < 1000; ms++) {
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
		if (r < 0 && errno != EINTR)
			return errno;
		usleep(1000);
	}
	kill(pid, SIGKILL);
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	return ETIMEDOUT;
}

// Whether st is a directory of this user's that no one else may write.
bool
users_alone(const struct stat &st)
{
	return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
	    !(st.st_mode & 022);
}

// The directory name in at, made if missing (0700), opened without
// following a symlink and checked to be this user's alone; -1 if not.
int
own_dir_at(int at, const char *name)
{
	mkdirat(at, name, 0700);
	int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
	    O_CLOEXEC);
	struct stat st;

	if (fd >= 0 && (fstat(fd, &st) != 0 || !users_alone(st))) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// path/camsim-UID, or home/.local/state/camsim-UID: each step made if
// missing and checked to be this user's alone.  -1 if any is not.
int
own_dir(const std::string &path, const std::vector<const char *> &below)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	struct stat st;

	if (fd >= 0 && (fstat(fd, &st) != 0 || (!below.empty() &&
	    !users_alone(st)))) {
		close(fd);
		return -1;
	}
	for (const char *name : below) {
		if (fd < 0)
			break;
		int next = own_dir_at(fd, name);
		close(fd);
		fd = next;
	}
	return fd;
}

// The directory of this user's claim records.  Only the user can make,
// lock or change a record in it, so no other user can delay a claim or
// pass a mount off as camsim's.  It is the runtime directory (/run for
// root), else a state directory in the user's home, checked to be the
// user's, and /tmp only for a user with neither: there another user may
// have taken the name first, and camsim says so without looking inside.
int
records_dir(std::string *why)
{
	uid_t uid = geteuid();
	std::string mine = "camsim-" + std::to_string(uid);
	const char *runtime = uid == 0 ? "/run" : getenv("XDG_RUNTIME_DIR");
	int fd = -1;

	if (runtime && runtime[0] == '/')
		fd = own_dir(runtime, { mine.c_str() });
	struct passwd *pw = fd < 0 ? getpwuid(uid) : nullptr;
	if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
		fd = own_dir(pw->pw_dir, { ".local", "state", mine.c_str() });
	if (fd >= 0)
		return fd;

	std::string tmp = "/tmp/" + mine;
	struct statx sx;
	mkdir(tmp.c_str(), 0700);
	// cached attributes: a FUSE mount put there answers without its
	// server; another user's answers nothing at all
	if (statx(AT_FDCWD, tmp.c_str(), AT_SYMLINK_NOFOLLOW |
	    AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE | STATX_UID, &sx) == 0 &&
	    S_ISDIR(sx.stx_mode) && sx.stx_uid == uid && !(sx.stx_mode & 077))
		fd = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
		    O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && fstat(fd, &st) == 0 && users_alone(st) &&
	    !(st.st_mode & 077))
		return fd;
	if (fd >= 0)
		close(fd);
	*why = tmp + " is taken: it is not a directory of this user's alone. "
	    "This user has no runtime directory and no home for the records "
	    "of its claims; set XDG_RUNTIME_DIR to a directory of this user's "
	    "alone";
	return -1;
}

// A record is named for the directory that holds the mount point, by
// device and inode, and the mount point's name there: a rename above moves
// the record's directory with the mount.
std::string
record_name(int parent, const std::string &name)
{
	struct stat st;
	unsigned long long h = 14695981039346656037ULL;	// FNV-1a

	if (fstat(parent, &st) != 0)
		return "";
	for (unsigned char ch : name)
		h = (h ^ ch) * 1099511628211ULL;
	char buf[96];
	snprintf(buf, sizeof(buf), "claim-%llx-%llx-%016llx",
	    (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, h);
	return buf;
}

std::string
read_record(int fd)
{
	char buf[64];
	ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);

	return n > 0 ? std::string(buf, (size_t)n) : "";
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

// What the dead mount at name is: 1 when it is this user's camsim mount,
// topmost there; 0 when it is another's, and -1 when it cannot be told
// (gone meanwhile, say), each with the reason.  *fd is its root, *id and
// *dev its mount's.
enum { FOREIGN = 0, CAMSIMS = 1, UNKNOWN = -1 };

int
dead_camsims(const Claim *c, int *fd, std::string *id, std::string *dev,
    std::string *why)
{
	std::vector<Mount> table;

	*fd = openat(c->parent, c->name.c_str(), O_PATH | O_NOFOLLOW |
	    O_CLOEXEC);
	if (*fd < 0 || !mount_of(*fd, id, dev) || !mounts(&table)) {
		*why = std::string("a dead mount that cannot be looked at: ") +
		    strerror(errno);
		return UNKNOWN;
	}
	const Mount *m = find_mount(table, *id);
	if (m == nullptr || m->point != c->path) {
		*why = "a dead mount that is not in the mount table there";
		return UNKNOWN;
	}
	if (m->fstype != camsim_fstype || m->source != "camsim") {
		*why = "a dead " + m->fstype + " mount (" + m->source +
		    "), not camsim's";
		return FOREIGN;
	}
	if (!is_users_camsim(*m)) {
		*why = "a dead camsim mount of another user (" + m->super + ")";
		return FOREIGN;
	}
	return CAMSIMS;
}

// A dead mount on the claimed directory, whose record this camsim now
// holds: cleared if it is provably left by a camsim of this user's that
// claimed the directory and died.
bool
clear_dead(Claim *c, bool had_record, std::string *why)
{
	int fd;
	std::string id, dev;
	bool cleared = false;
	int kind = dead_camsims(c, &fd, &id, &dev, why);
	struct stat st;

	if (kind == UNKNOWN && fstatat(c->parent, c->name.c_str(), &st,
	    AT_SYMLINK_NOFOLLOW) == 0) {
		// taken down meanwhile, by the child of the camsim that died
		if (fd >= 0)
			close(fd);
		return true;
	}
	if (kind == CAMSIMS) {
		std::string recorded = read_record(c->record);
		if (!had_record || (!recorded.empty() &&
		    recorded != "dev " + dev + "\n"))
			*why = "a camsim mount (" + dev + ") that answers "
			    "ENOTCONN, made by no camsim of this user that "
			    "claimed the directory";
		else if (fstat(fd, &st) == 0 || errno != ENOTCONN)
			*why = "a camsim mount that answers again";
		else if (!detach(fd, id, c->path, why))
			*why = "a dead camsim mount that could not be taken "
			    "down: " + *why;
		else
			cleared = true;
	}
	if (fd >= 0)
		close(fd);
	if (cleared)
		c->cleared = c->path;
	return cleared;
}

// Why path answers EACCES: another user's FUSE mount, which FUSE lets
// no one else look at, named from the mount table; else the errno's text.
std::string
refused_mount(const std::string &path)
{
	std::vector<Mount> table;
	const Mount *top = nullptr;

	if (mounts(&table))
		for (const Mount &m : table)
			if (m.point == path)
				top = &m;	// the last made is on top
	if (top == nullptr || has_option(top->super, "user_id=" +
	    std::to_string(geteuid())))
		return strerror(EACCES);
	return "a " + top->fstype + " mount (" + top->source + ") of another "
	    "user (" + top->super + "), which this one may not look at";
}

void
close_claim(Claim *c)
{
	for (int *fd : { &c->parent, &c->dir, &c->records, &c->record })
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

} // namespace

bool
claim_mountpoint(const std::string &dir, Claim *c, std::string *why)
{
	// A mount point on which the connection is gone answers every access
	// with ENOTCONN, realpath's too: then its parent names it.
	std::string path, parent;
	if (!resolve(dir, &path)) {
		if (errno != ENOTCONN || !resolve(parent_of(dir), &parent)) {
			*why = strerror(errno);
			return false;
		}
		path = (parent == "/" ? "" : parent) + "/" + base_of(dir);
	}
	if (path == "/") {
		*why = "the root directory";
		return false;
	}
	c->name = base_of(path);
	c->parent = open(parent_of(path).c_str(), O_PATH | O_DIRECTORY |
	    O_CLOEXEC);
	// The path the descriptor has, whatever was renamed since realpath.
	parent = c->parent >= 0 ? fd_path(c->parent) : "";
	if (parent.empty() || (c->records = records_dir(why)) < 0) {
		if (parent.empty())
			*why = strerror(errno);
		close_claim(c);
		return false;
	}
	c->path = (parent == "/" ? "" : parent) + "/" + c->name;
	c->record_name = record_name(c->parent, c->name);
	bool had_record = faccessat(c->records, c->record_name.c_str(), F_OK,
	    AT_SYMLINK_NOFOLLOW) == 0;

	// Another camsim holds the record while it starts and serves.  A
	// camsim that died may leave a descendant holding it for a moment,
	// while that one takes its mount down: wait a few seconds at most.
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		c->record = openat(c->records, c->record_name.c_str(),
		    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (c->record < 0) {
			*why = "its record: " + std::string(strerror(errno));
			close_claim(c);
			return false;
		}
		int locked = flock(c->record, LOCK_EX | LOCK_NB);
		int err = errno;
		struct stat held, named;
		// A record dropped by the camsim that held it is no claim.
		if (locked == 0 && fstat(c->record, &held) == 0 &&
		    fstatat(c->records, c->record_name.c_str(), &named,
		    AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino)
			break;
		close(c->record);
		c->record = -1;
		if (locked == 0)
			continue;
		// What is there already decides, unless it is a dead camsim
		// mount, which its camsim's child may be taking down.
		int probe = openat(c->parent, c->name.c_str(),
		    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		bool fuse = probe >= 0 && is_fuse_mount(c->parent, probe);
		bool dead = probe < 0 && errno == ENOTCONN;
		if (probe >= 0)
			close(probe);
		if (!dead && probe >= 0)
			dead = stat_bounded(c->parent, c->name) == ENOTCONN;
		bool live = fuse && !dead;	// or not answering
		int top = -1;
		std::string id, dev, refusal;
		// of the dead, only another kind's or another user's decides
		bool foreign = dead && dead_camsims(c, &top, &id, &dev,
		    &refusal) == FOREIGN;
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (foreign)
			;	// refusal says what it is
		else if (live)
			refusal = "already a FUSE mount";
		else if (err != EWOULDBLOCK)
			refusal = "its record: " + std::string(strerror(err));
		else if (now.tv_sec - start.tv_sec >= 3)
			refusal = "another camsim holds it: one that is "
			    "starting, or one that still serves a file open "
			    "in its mount, taken down by hand";
		else
			refusal.clear();
		if (top >= 0)
			close(top);
		if (!refusal.empty()) {
			*why = refusal;
			close_claim(c);
			return false;
		}
		usleep(10000);
	}

	// The record is this camsim's now: a refusal drops it.
	int err = stat_bounded(c->parent, c->name);
	if (err != 0) {
		if (err != ENOTCONN) {
			*why = err == ETIMEDOUT ? "a FUSE mount whose server "
			    "does not answer" : err == EACCES ? refused_mount(c->path) :
			    strerror(err);
			release_claim(c);
			return false;
		}
		if (!clear_dead(c, had_record, why)) {
			release_claim(c);
			return false;
		}
	}
	c->dir = openat(c->parent, c->name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (c->dir < 0) {
		*why = errno == ENOTDIR || errno == ELOOP ? "not a directory" :
		    strerror(errno);
		release_claim(c);
		return false;
	}
	// Stacked camsims would take each other down, or one would serve
	// another's clients.
	if (is_fuse_mount(c->parent, c->dir)) {
		*why = "already a FUSE mount";
		release_claim(c);
		return false;
	}
	if (ftruncate(c->record, 0) != 0) {
		*why = "its record: " + std::string(strerror(errno));
		release_claim(c);
		return false;
	}
	return true;
}

bool
find_own_mount(const Claim &c, OwnMount *own, std::string *why)
{
	std::string id, dev, dir_id, dir_dev;
	std::vector<Mount> table;
	int fd = openat(c.parent, c.name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	// where a rename since the claim has taken it
	std::string parent = fd_path(c.parent);
	std::string path = (parent == "/" ? "" : parent) + "/" + c.name;

	if (fd < 0 || !mount_of(fd, &id, &dev) ||
	    !mount_of(c.dir, &dir_id, &dir_dev) || !mounts(&table)) {
		*why = strerror(errno);
	} else {
		const Mount *m = find_mount(table, id);
		if (m == nullptr || !is_users_camsim(*m) ||
		    m->parent != dir_id || m->point != path) {
			*why = "no camsim mount of this user's right on it";
		} else {
			own->root = fd;
			own->id = id;
			own->path = path;
			std::string rec = "dev " + dev + "\n";
			if (pwrite(c.record, rec.data(), rec.size(), 0) ==
			    (ssize_t)rec.size())
				return true;
			*why = "its record: " + std::string(strerror(errno));
			return false;	// found all the same, for the caller to take down
		}
	}
	if (fd >= 0)
		close(fd);
	return false;
}

bool
unmount_own(const OwnMount &own, std::string *why)
{
	std::vector<Mount> table;
	bool listed = mounts(&table);
	const Mount *m = listed ? find_mount(table, own.id) : nullptr;
	std::string where = m ? m->point : own.path;

	if (listed && m == nullptr)
		return true;	// taken down already, by hand
	if (detach(own.root, own.id, where, why))
		return true;
	if (where != own.path)
		*why += " (moved from " + own.path + ")";
	return false;
}

void
release_claim(Claim *c)
{
	if (c->records >= 0 && !c->record_name.empty())
		unlinkat(c->records, c->record_name.c_str(), 0);
	close_claim(c);
}

void
keep_claim(Claim *c)
{
	close_claim(c);
}

bool
user_allow_other(void)
{
	// fusermount3 reads whole lines only, cuts each at '#', trims blanks
	// on both sides and takes the option alone on its line.
	FILE *f = fopen("/etc/fuse.conf", "re");
	char line[256];
	bool allowed = false, whole = true;

	if (f == nullptr)
		return false;
	while (fgets(line, sizeof(line), f) != nullptr) {
		size_t n = strlen(line);
		bool ends = n > 0 && line[n - 1] == '\n';
		if (whole && ends) {
			char *hash = strchr(line, '#');
			if (hash)
				*hash = '\0';
			char *s = line, *e = line + strlen(line);
			while (*s && isspace((unsigned char)*s))
				s++;
			while (e > s && isspace((unsigned char)e[-1]))
				*--e = '\0';
			if (strcmp(s, "user_allow_other") == 0)
				allowed = true;
		}
		whole = ends;
	}
	fclose(f);
	return allowed;
}
