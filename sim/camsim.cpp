// SPDX-License-Identifier: ISC
// camsim: a simulated V4L2 capture camera served as a FUSE file.  The
// kernel hands the file's ioctls to this process, so tools reach it through
// the same open and ioctl calls as a real driver.
#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <algorithm>
#include <set>
#include <string>

#include "camera_model.h"
#include "mountpoint.h"
#include "options.h"

static Camera *camera;

// The camera the callbacks answer for, from the moment it is made until
// main lets it go.
struct Serving {
	explicit Serving(Camera *cam) { camera = cam; }
	~Serving() { camera = nullptr; }
	Serving(const Serving &) = delete;
	Serving &operator=(const Serving &) = delete;
};

#ifdef __SANITIZE_ADDRESS__
// libfuse frees its copy of the mount point only in its own unmount,
// which goes by that path and so is never called (see main).
extern "C" const char *
__lsan_default_suppressions(void)
{
	return "leak:fuse_session_mount\n";
}

extern "C" const char *
__lsan_default_options(void)
{
	return "print_suppressions=0";
}
#endif

enum FileKind { NOT_FOUND, ROOT, VIDEO, LOG, STATE };

static FileKind
kind(const char *path)
{
	if (strcmp(path, "/") == 0)
		return ROOT;
	if (strcmp(path, "/video") == 0)
		return VIDEO;
	if (strcmp(path, "/log") == 0)
		return LOG;
	if (strcmp(path, "/state") == 0)
		return STATE;
	return NOT_FOUND;
}

static void *
sim_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
	// Nothing may be cached: the log and state change with every request.
	cfg->entry_timeout = 0;
	cfg->attr_timeout = 0;
	cfg->negative_timeout = 0;
	cfg->direct_io = 1;
	return nullptr;
}

// What one open of log or state reads.  The log is only ever appended
// to, so it is read as it stands, uncopied: any size a reader saw through
// stat, fstat or lseek still holds the bytes it saw, and a mapping by that
// size is filled.  The state changes in place; a reader gets a copy taken
// at open, so that it never reads half of one state and half of the next.
struct Reader {
	FileKind kind;
	std::string state;	// STATE only
	pid_t pid;		// the process that opened it
	unsigned long serial;	// opens counted from 1
};

// Every reader still open, freed when camsim stops.
static std::set<Reader *> readers;
static unsigned long opens;

static const Reader *
reader(const struct fuse_file_info *fi)
{
	// libfuse keeps an open file's own state in fh, 64 bits wide
	Reader *r = fi ? (Reader *)(uintptr_t)fi->fh : nullptr;	// NOLINT(performance-no-int-to-ptr)

	return r && readers.count(r) ? r : nullptr;
}

// fstat reaches camsim without the open file, only with the caller's
// process: the state it sees is that of the caller's latest open of it,
// so that the size agrees with what the same open reads.
static const Reader *
state_reader_of_caller(void)
{
	pid_t pid = fuse_get_context()->pid;
	const Reader *latest = nullptr;

	for (const Reader *r : readers)
		if (r->kind == STATE && r->pid == pid &&
		    (latest == nullptr || r->serial > latest->serial))
			latest = r;
	return latest;
}

static const std::string &
text(const Reader *r)
{
	return r->kind == LOG ? camera->log() : r->state;
}

static int
sim_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
	const Reader *r = reader(fi);	// an open file's, for lseek; not fstat's

	memset(st, 0, sizeof(*st));
	st->st_nlink = 1;
	switch (kind(path)) {
	case ROOT:
		st->st_mode = S_IFDIR | 0755;
		st->st_nlink = 2;
		return 0;
	case VIDEO:
		st->st_mode = S_IFREG | 0666;
		return 0;
	case LOG:
		st->st_mode = S_IFREG | 0444;
		st->st_size = (off_t)camera->log().size();
		return 0;
	case STATE:
		st->st_mode = S_IFREG | 0444;
		if (r == nullptr)
			r = state_reader_of_caller();
		st->st_size = (off_t)(r ? r->state.size() : camera->state().size());
		return 0;
	default:
		return -ENOENT;
	}
}

static int
sim_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t,
    struct fuse_file_info *, enum fuse_readdir_flags)
{
	if (kind(path) != ROOT)
		return -ENOTDIR;
	for (const char *name : { ".", "..", "video", "log", "state" })
		fill(buf, name, nullptr, 0, (enum fuse_fill_dir_flags)0);
	return 0;
}

static int
sim_open(const char *path, struct fuse_file_info *fi)
{
	FileKind k = kind(path);

	fi->fh = 0;
	switch (k) {
	case VIDEO:
		return camera->open(fi->flags);
	case LOG:
	case STATE: {
		if ((fi->flags & O_ACCMODE) != O_RDONLY)
			return -EACCES;
		Reader *r = new Reader{ k, k == STATE ? camera->state() : "",
		    fuse_get_context()->pid, ++opens };
		readers.insert(r);
		fi->fh = (uint64_t)(uintptr_t)r;
		return 0;
	}
	default:
		return -ENOENT;
	}
}

static int
sim_read(const char *path, char *buf, size_t size, off_t off,
    struct fuse_file_info *fi)
{
	if (kind(path) == VIDEO)
		return -EINVAL;	// no streaming: the camera has no frames to read
	const Reader *r = reader(fi);
	if (r == nullptr)
		return -EBADF;	// not a handle this camsim's open made
	const std::string &t = text(r);
	if (off < 0 || (size_t)off >= t.size())
		return 0;
	size = std::min(size, t.size() - (size_t)off);
	memcpy(buf, t.data() + off, size);
	return (int)size;
}

static int
sim_release(const char *, struct fuse_file_info *fi)
{
	Reader *r = (Reader *)(uintptr_t)fi->fh;	// NOLINT(performance-no-int-to-ptr)

	if (readers.erase(r))
		delete r;
	return 0;
}

// A capture device that is not streaming has nothing to wait for: poll
// reports an error at once, as V4L2 drivers do.  log and state are always
// readable.
static int
sim_poll(const char *path, struct fuse_file_info *, struct fuse_pollhandle *ph,
    unsigned *reventsp)
{
	if (ph != nullptr)
		fuse_pollhandle_destroy(ph);	// nothing will ever be notified
	*reventsp = kind(path) == VIDEO ? POLLERR : POLLIN | POLLRDNORM;
	return 0;
}

// A 32-bit client's requests arrive flagged as compat.  The records of the
// controls, crops and private requests have the same layout and number
// there.  The format record's union is 4-byte aligned for a 32-bit client:
// 204 bytes, the union at 4, and so other request numbers.  A 64-bit
// kernel's compat layer hands the driver the native record, and camsim
// does the same: the model sees, logs and answers a native request.
struct v4l2_format32 {
	uint32_t type;
	unsigned char fmt[200];
};
static_assert(sizeof(struct v4l2_format32) == 204);
static_assert(sizeof(((struct v4l2_format *)nullptr)->fmt) == 200);

static constexpr struct {
	unsigned compat, native;
} compat_formats[] = {
	{ _IOWR('V', 4, struct v4l2_format32), VIDIOC_G_FMT },
	{ _IOWR('V', 5, struct v4l2_format32), VIDIOC_S_FMT },
	{ _IOWR('V', 64, struct v4l2_format32), VIDIOC_TRY_FMT },
};
static_assert(compat_formats[0].compat == 0xC0CC5604u);
static_assert(compat_formats[1].compat == 0xC0CC5605u);
static_assert(compat_formats[2].compat == 0xC0CC5640u);

static int
compat_format(unsigned native, void *data)
{
	struct v4l2_format32 *f32 = static_cast<struct v4l2_format32 *>(data);
	struct v4l2_format f;

	memset(&f, 0, sizeof(f));
	f.type = f32->type;
	memcpy(&f.fmt, f32->fmt, sizeof(f32->fmt));
	int ret = camera->ioctl(native, &f);
	f32->type = f.type;
	memcpy(f32->fmt, &f.fmt, sizeof(f32->fmt));
	return ret;
}

static int
sim_ioctl(const char *path, unsigned int cmd, void *, struct fuse_file_info *,
    unsigned int flags, void *data)
{
	if (kind(path) != VIDEO)
		return -ENOTTY;
	if (flags & FUSE_IOCTL_COMPAT)
		for (const auto &c : compat_formats)
			if (cmd == c.compat)
				return compat_format(c.native, data);
	return camera->ioctl(cmd, data);
}

// --help or --version: a lost text is a failure, as for the tools'
// reports.
static int
print_text(const SimOptions &opts)
{
	if (opts.help)
		fputs(camsim_help, stdout);
	else
		puts("camsim " CAMTOOLS_VERSION);
	if (fflush(stdout) != 0 || ferror(stdout)) {
		perror("camsim: write");
		return 2;
	}
	return 0;
}

// A FUSE file system of camsim's files, its signal handlers in place
// before the mount appears: whoever sees the mount may stop camsim at
// once, and must get a clean unmount.  nullptr after saying why.
static struct fuse *
new_fuse(const char *argv0, bool allow_other)
{
	struct fuse_operations ops;
	memset(&ops, 0, sizeof(ops));
	ops.init = sim_init;
	ops.getattr = sim_getattr;
	ops.readdir = sim_readdir;
	ops.open = sim_open;
	ops.read = sim_read;
	ops.release = sim_release;
	ops.ioctl = sim_ioctl;
	ops.poll = sim_poll;

	struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	if (fuse_opt_add_arg(&args, argv0) != 0 ||
	    fuse_opt_add_arg(&args, "-ofsname=camsim,subtype=camsim") != 0 ||
	    (allow_other && fuse_opt_add_arg(&args, "-oallow_other") != 0)) {
		fprintf(stderr, "camsim: out of memory\n");
		return nullptr;
	}
	struct fuse *fuse = fuse_new(&args, &ops, sizeof(ops), nullptr);
	fuse_opt_free_args(&args);
	if (fuse == nullptr) {
		fprintf(stderr, "camsim: cannot set up FUSE\n");
		return nullptr;
	}
	// libfuse leaves an ignored signal ignored, and a background job of a
	// non-interactive shell starts with SIGINT ignored: camsim must still
	// stop on it.
	signal(SIGINT, SIG_DFL);
	signal(SIGTERM, SIG_DFL);
	signal(SIGHUP, SIG_DFL);
	if (fuse_set_signal_handlers(fuse_get_session(fuse)) != 0) {
		fuse_destroy(fuse);
		return nullptr;
	}
	return fuse;
}

static void
drop_fuse(struct fuse *fuse)
{
	fuse_remove_signal_handlers(fuse_get_session(fuse));
	fuse_destroy(fuse);
}

// Mounts on the claimed directory and finds the mount made, recorded in
// the claim; false after saying why, with nothing of it left up but a
// mount that could not be found.
static bool
mount_own(struct fuse *fuse, Claim *claim, const std::string &given,
    OwnMount *own)
{
	std::string why;

	// root mounts on the very directory claimed, through its
	// descriptor, whatever was renamed since; fusermount3 takes a path.
	std::string target = geteuid() == 0 ?
	    "/proc/self/fd/" + std::to_string(claim->dir) : claim->path;
	if (fuse_mount(fuse, target.c_str()) != 0) {
		fprintf(stderr, "camsim: cannot mount on %s\n", given.c_str());
		return false;
	}
	if (find_own_mount(*claim, own, &why)) {
		// the parent stays open while the claim holds (see Claim)
		close(claim->dir);
		claim->dir = -1;
		return true;
	}
	if (own->root >= 0) {
		// Known, but on another's mount, or unrecorded: no later
		// camsim could tell it for this one's.  It goes now.
		if (!own->covers.empty())
			fprintf(stderr, "camsim: cannot mount on %s: %s; its "
			    "own mount, on top of it, is taken down\n",
			    given.c_str(), own->covers.c_str());
		else
			fprintf(stderr, "camsim: cannot record its mount on "
			    "%s: %s\n", claim->path.c_str(), why.c_str());
		if (unmount_own(*own, &why)) {
			release_claim(claim);
		} else {
			fprintf(stderr, "camsim: %s\n", why.c_str());
			keep_claim(claim);
		}
	} else {
		// Unknown, it is left to die with the connection; the claim's
		// record lets the next camsim there clear it.
		fprintf(stderr, "camsim: cannot find its mount on %s: %s; "
		    "run: fusermount3 -u -z %s\n", claim->path.c_str(),
		    why.c_str(), claim->path.c_str());
	}
	return false;
}

// Should camsim die, a child it leaves behind takes the mount down
// through the root's descriptor, wherever a rename moved it.  camsim tells
// it by the pipe's end done that it stopped cleanly, and knows by pidfd
// when it is gone.
struct Watcher {
	pid_t pid = -1;
	int done = -1;
	int pidfd = -1;
};

static void
watch(struct fuse *fuse, const OwnMount &own, Claim *claim, Watcher *w)
{
	int done[2];
	if (pipe2(done, O_CLOEXEC) != 0) {
		perror("camsim: pipe");
		return;
	}
	pid_t pid = fork();
	if (pid == 0) {
		// the connection dies with camsim
		close(fuse_session_fd(fuse_get_session(fuse)));
		close(done[1]);
		for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
			signal(sig, SIG_IGN);
		char c;
		ssize_t n;
		while ((n = read(done[0], &c, 1)) < 0 && errno == EINTR)
			;
		if (n == 1)
			_exit(0);
		std::string why;
		if (unmount_own(own, &why)) {
			release_claim(claim);
			_exit(0);
		}
		fprintf(stderr, "camsim: %s\n", why.c_str());
		_exit(2);
	}
	close(done[0]);
	if (pid < 0) {
		perror("camsim: fork");
		close(done[1]);
		return;
	}
	w->pid = pid;
	w->done = done[1];
	// without pidfds (before Linux 5.3), a watcher killed goes unseen
	w->pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
}

// The watcher is gone while camsim serves (killed, say): another takes
// its place, since a kill of camsim must still take the mount down.
static void
rewatch(struct fuse *fuse, const OwnMount &own, Claim *claim, Watcher *w)
{
	int status = 0;
	while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR)
		;
	close(w->pidfd);
	close(w->done);
	*w = Watcher();
	watch(fuse, own, claim, w);
	if (w->pid > 0)
		fprintf(stderr, "camsim: its watcher was %s; another watches "
		    "its mount now\n", WIFSIGNALED(status) ? "killed" : "gone");
}

// Answers requests one at a time, in arrival order, until a stopping
// signal, or the mount's end.  The stopping signals are let in only while
// camsim waits, so that one arriving just before the wait still ends it,
// and stay out once it returns: a burst of them must not kill camsim half
// way through the unmount.  false when the connection failed.
static bool
serve(struct fuse *fuse, const OwnMount &own, Claim *claim, Watcher *w,
    const sigset_t &stop)
{
	struct fuse_session *se = fuse_get_session(fuse);
	struct fuse_buf buf;
	sigset_t waiting;
	int res = 0;

	memset(&buf, 0, sizeof(buf));
	// A request that woke the wait may be withdrawn before it is read
	// (its client killed): the read must then fail at once, back to the
	// wait, instead of blocking with the stopping signals kept out.
	int fd = fuse_session_fd(se);
	if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
		perror("camsim: fcntl");
		return false;
	}
	sigprocmask(SIG_BLOCK, &stop, &waiting);
	while (!fuse_session_exited(se)) {
		struct pollfd fds[2] = {
			{ fd, POLLIN, 0 },
			{ w->pidfd, POLLIN, 0 },
		};
		if (ppoll(fds, w->pidfd >= 0 ? 2 : 1, nullptr, &waiting) < 0) {
			if (errno == EINTR)
				continue;
			res = -errno;
			break;
		}
		if (w->pidfd >= 0 && fds[1].revents != 0)
			rewatch(fuse, own, claim, w);
		if (fds[0].revents == 0)
			continue;
		res = fuse_session_receive_buf(se, &buf);
		if (res == -EINTR || res == -EAGAIN) {
			res = 0;	// nothing to read after all: wait again
			continue;
		}
		if (res <= 0)
			break;
		fuse_session_process_buf(se, &buf);
	}
	free(buf.mem);
	return res >= 0;
}

// The clean stop: the mount taken down, the watcher told, the claim
// dropped, or kept for a mount that is still up.  0, or 2 after saying
// why.  libfuse's own unmount, by path, is never called, since the path
// may name another mount by now.
static int
take_down(const OwnMount &own, Claim *claim, const Watcher &w)
{
	std::string why;
	bool down = unmount_own(own, &why);

	if (!down)
		fprintf(stderr, "camsim: %s\n", why.c_str());
	if (w.done >= 0) {
		// the child need not act, and camsim need not wait for it; a
		// child already gone (EPIPE) has nothing left to be told
		if (write(w.done, "d", 1) != 1 && errno != EPIPE)
			perror("camsim: write");
		close(w.done);
	}
	if (down)
		release_claim(claim);
	else
		keep_claim(claim);
	return down ? 0 : 2;
}

int
main(int argc, char *argv[])
{
	SimOptions opts;
	std::string error;

	if (!parse_options(argc, argv, &opts, &error)) {
		fprintf(stderr, "camsim: %s\nTry 'camsim --help'.\n",
		    error.c_str());
		return 1;
	}
	if (opts.help || opts.version)
		return print_text(opts);

	// An ignored SIGCHLD, inherited across exec, would have the kernel
	// reap camsim's children at once, and its waits for them fail.
	signal(SIGCHLD, SIG_DFL);
	// A mask inherited across exec would keep the stopping signals from
	// ever arriving.
	sigset_t stop;
	sigemptyset(&stop);
	sigaddset(&stop, SIGINT);
	sigaddset(&stop, SIGTERM);
	sigaddset(&stop, SIGHUP);
	sigprocmask(SIG_UNBLOCK, &stop, nullptr);

	if (opts.allow_other && geteuid() != 0 && !user_allow_other()) {
		fprintf(stderr, "camsim: --allow-other needs the line "
		    "user_allow_other in /etc/fuse.conf\n");
		return 2;
	}
	// Claim, mount, find the mount made, watch over it, serve, take down.
	std::string why;
	Claim claim;
	if (!claim_mountpoint(opts.mountpoint, &claim, &why)) {
		fprintf(stderr, "camsim: cannot mount on %s: %s\n",
		    opts.mountpoint.c_str(), why.c_str());
		return 2;
	}
	if (!claim.cleared.empty())
		fprintf(stderr, "camsim: cleared a dead camsim mount on %s\n",
		    claim.cleared.c_str());

	Camera cam(opts.camera);
	Serving serving(&cam);
	struct fuse *fuse = new_fuse(argv[0], opts.allow_other);
	if (fuse == nullptr)
		return 2;
	OwnMount own;
	if (!mount_own(fuse, &claim, opts.mountpoint, &own)) {
		drop_fuse(fuse);
		return 2;
	}
	Watcher watcher;
	watch(fuse, own, &claim, &watcher);
	bool served = serve(fuse, own, &claim, &watcher, stop);

	int status = take_down(own, &claim, watcher);
	if (!served)
		status = 2;
	drop_fuse(fuse);
	for (Reader *r : readers)	// readers still open at the unmount
		delete r;
	readers.clear();
	return status;
}
