// SPDX-License-Identifier: ISC
// The claim half of camsim's mount code: a directory taken for one
// camsim, by a locked record in a directory only the user can write, and
// what is found there on the way: a dead mount cleared, anything else
// refused.
#include "mountpoint.h"
#include "mount_table.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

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
// no answer came.  A child whose request the server has read but not
// answered cannot be ended, not even by SIGKILL, until the server answers
// or goes: it is killed and left, never waited for.  A request still
// waiting when the connection's last holder lets go (the watcher of a
// camsim just killed, say) ends in ECONNABORTED: that mount is as dead.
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
		if (r == pid && WIFEXITED(status) &&
		    WEXITSTATUS(status) == ECONNABORTED)
			return ENOTCONN;
		if (r == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
		if (r < 0 && errno != EINTR)
			return errno;
		usleep(1000);
	}
	kill(pid, SIGKILL);
	return ETIMEDOUT;
}

// The start of a small file of /proc.
std::string
read_text(const std::string &path)
{
	char buf[512];
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf)) : -1;

	if (fd >= 0)
		close(fd);
	return n > 0 ? std::string(buf, (size_t)n) : "";
}

// Whether process pid has the file rec open.
bool
holds(const char *pid, const struct stat &rec)
{
	std::string path = std::string("/proc/") + pid + "/fd";
	DIR *fds = opendir(path.c_str());
	bool held = false;
	struct stat st;

	if (fds == nullptr)
		return false;
	for (struct dirent *f; !held && (f = readdir(fds)) != nullptr;)
		held = f->d_name[0] != '.' && fstatat(dirfd(fds), f->d_name,
		    &st, 0) == 0 && st.st_dev == rec.st_dev &&
		    st.st_ino == rec.st_ino;
	closedir(fds);
	return held;
}

// "COMMAND" of process pid, with ", stopped" when it is.
std::string
process_state(const char *pid)
{
	std::string stat = read_text(std::string("/proc/") + pid + "/stat");
	size_t open = stat.find('('), close = stat.rfind(')');

	if (open == std::string::npos || close == std::string::npos ||
	    close + 2 >= stat.size())
		return "unknown";
	std::string name = stat.substr(open + 1, close - open - 1);
	char state = stat[close + 2];
	return name + (state == 'T' || state == 't' ? ", stopped" : "");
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
// pass a mount off as camsim's.  It is /run for root, else a state
// directory in the user's home from the password database, checked to be
// the user's, and /tmp only for a user with no home: there another user
// may have taken the name first, and camsim says so without looking
// inside.  Nothing of the environment counts: a user's camsims started
// from a desktop session, a cron job or su find each other's records, and
// a record outlives the session's runtime directory, as a mount may.
int
records_dir(std::string *why)
{
	uid_t uid = geteuid();
	std::string mine = "camsim-" + std::to_string(uid);
	int fd = -1;

	if (uid == 0)
		fd = own_dir("/run", { mine.c_str() });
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
	    "This user has no home of its own for the records of its claims; "
	    "give it one in the password database, or have " + tmp +
	    " removed";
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

// Where dir is, as the mount table will name it: the descriptor of the
// directory holding it and its name there, the user's records and the
// name of its record.  A mount point on which the connection is gone
// answers every access with ENOTCONN, realpath's too: then its parent
// names it.
bool
locate(const std::string &dir, Claim *c, std::string *why)
{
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
	if (parent.empty()) {
		*why = strerror(errno);
		return false;
	}
	if ((c->records = records_dir(why)) < 0)
		return false;
	c->path = (parent == "/" ? "" : parent) + "/" + c->name;
	c->record_name = record_name(c->parent, c->name);
	return true;
}

// The mount id of the descriptor's mount, from cached attributes; "" if
// it cannot be told.
std::string
mount_id(int fd)
{
	std::string id, dev;
	return mount_of(fd, &id, &dev) ? id : "";
}

// The mount id of what the claimed name is now.
std::string
mount_now(const Claim *c)
{
	int fd = openat(c->parent, c->name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	std::string id = fd >= 0 ? mount_id(fd) : "";
	if (fd >= 0)
		close(fd);
	return id;
}

// "process PID (COMMAND, stopped)": the first process of this user's
// found holding the claim's record open; the lock goes with the open
// record, to every process that inherited it.
std::string
holder_of(const Claim *c)
{
	struct stat rec;
	DIR *procs = opendir("/proc");
	std::string found = "a process that cannot be named";

	if (procs == nullptr || fstatat(c->records, c->record_name.c_str(),
	    &rec, AT_SYMLINK_NOFOLLOW) != 0) {
		if (procs)
			closedir(procs);
		return found;
	}
	for (struct dirent *p; (p = readdir(procs)) != nullptr;) {
		if (!isdigit((unsigned char)p->d_name[0]) ||
		    p->d_name == std::to_string(getpid()) ||
		    !holds(p->d_name, rec))
			continue;
		found = "process " + std::string(p->d_name) + " (" +
		    process_state(p->d_name) + ")";
		break;
	}
	closedir(procs);
	return found;
}

// Why the record, locked by another camsim (err EWOULDBLOCK) or not to be
// locked at all, refuses the claim now; empty to wait and try again.
// What is on the directory decides, unless it is a dead camsim mount of
// this user's, which the child of the camsim that died may be taking
// down: that one is waited for a few seconds at most.
std::string
held_refusal(const Claim *c, int err, const struct timespec &start)
{
	int probe = openat(c->parent, c->name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	bool fuse = probe >= 0 && is_fuse_mount(c->parent, probe);
	bool dead = probe < 0 && errno == ENOTCONN;
	std::string before = probe >= 0 ? mount_id(probe) : "";
	std::string id, dev, refusal;
	if (probe >= 0)
		close(probe);
	if (!dead && probe >= 0)
		dead = stat_bounded(c->parent, c->name) == ENOTCONN;
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	bool waited = now.tv_sec - start.tv_sec >= 3;
	// One look: a mount taken down between the two (by the watcher of a
	// camsim just killed) leaves the directory beneath answering the
	// stat, and that is no live mount.
	if (!dead && probe >= 0 && mount_now(c) != before && !waited)
		return "";
	bool live = fuse && !dead;	// or not answering
	int top = -1;
	int kind = dead ? dead_camsims(c, &top, &id, &dev, &refusal) : UNKNOWN;
	if (top >= 0)
		close(top);
	// of the dead, only another kind's or another user's decides
	if (kind == FOREIGN)
		return refusal;
	if (live)
		return "already a FUSE mount";
	if (err != EWOULDBLOCK)
		return "its record: " + std::string(strerror(err));
	if (!waited)
		return "";
	if (kind == CAMSIMS)
		return "a dead camsim mount, whose claim " + holder_of(c) +
		    " holds: the watcher of the camsim that died, which takes "
		    "the mount down unless it is stopped; continue or kill it, "
		    "then run camsim again";
	return "another camsim holds it: one that is starting, or one "
	    "that still serves a file open in its mount, taken down "
	    "by hand";
}

// Takes the claim's record, locked: the claim is this camsim's from then
// on.  Another camsim holds the record while it starts and serves; a
// camsim that died may leave a descendant holding it for a moment, while
// that one takes its mount down.
bool
take_record(Claim *c, std::string *why)
{
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		c->record = openat(c->records, c->record_name.c_str(),
		    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (c->record < 0) {
			*why = "its record: " + std::string(strerror(errno));
			return false;
		}
		int locked = flock(c->record, LOCK_EX | LOCK_NB);
		int err = errno;
		struct stat held, named;
		// A record dropped by the camsim that held it is no claim.
		if (locked == 0 && fstat(c->record, &held) == 0 &&
		    fstatat(c->records, c->record_name.c_str(), &named,
		    AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino)
			return true;
		close(c->record);
		c->record = -1;
		if (locked == 0)
			continue;
		*why = held_refusal(c, err, start);
		if (!why->empty())
			return false;
		usleep(10000);
	}
}

// With the record held: the directory itself, opened without following a
// symlink swapped in since, once a dead camsim mount of this claim's is
// cleared from it.  Anything else in the way refuses.
bool
take_directory(Claim *c, bool had_record, std::string *why)
{
	int err = stat_bounded(c->parent, c->name);
	if (err == ENOTCONN && !clear_dead(c, had_record, why))
		return false;
	if (err != 0 && err != ENOTCONN) {
		*why = err == ETIMEDOUT ? "a FUSE mount whose server does not "
		    "answer" : err == EACCES ? refused_mount(c->path) :
		    strerror(err);
		return false;
	}
	c->dir = openat(c->parent, c->name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (c->dir < 0) {
		*why = errno == ENOTDIR || errno == ELOOP ? "not a directory" :
		    strerror(errno);
		return false;
	}
	// Stacked camsims would take each other down, or one would serve
	// another's clients.
	if (is_fuse_mount(c->parent, c->dir)) {
		*why = "already a FUSE mount";
		return false;
	}
	if (ftruncate(c->record, 0) != 0) {
		*why = "its record: " + std::string(strerror(errno));
		return false;
	}
	return true;
}

} // namespace

bool
claim_mountpoint(const std::string &dir, Claim *c, std::string *why)
{
	if (!locate(dir, c, why)) {
		close_claim(c);
		return false;
	}
	bool had_record = faccessat(c->records, c->record_name.c_str(), F_OK,
	    AT_SYMLINK_NOFOLLOW) == 0;
	if (!take_record(c, why)) {
		close_claim(c);
		return false;
	}
	// The record is this camsim's now: a refusal drops it.
	if (!take_directory(c, had_record, why)) {
		release_claim(c);
		return false;
	}
	return true;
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
