// SPDX-License-Identifier: ISC
// Preloaded into camsim, holds it at one call: the first call of the
// function that $CAMSIM_GATE names writes a byte to the fifo
// $CAMSIM_GATE_DIR/reached, then waits for one on $CAMSIM_GATE_DIR/go
// before the call goes on.  A test does what a racing user would do in
// between, and so makes a race land every time instead of now and then.
// ppoll is held after it returns instead, once a request is there to
// read on its first descriptor, past the first $CAMSIM_GATE_SKIP times.
#define _GNU_SOURCE	// NOLINT(bugprone-reserved-identifier): glibc's own switch
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

static void
gate(const char *fn)
{
	static int passed;
	const char *want = getenv("CAMSIM_GATE"), *dir = getenv("CAMSIM_GATE_DIR");
	char path[4096], c = 'x';
	int fd;

	if (passed || want == NULL || dir == NULL || strcmp(want, fn) != 0)
		return;
	passed = 1;
	snprintf(path, sizeof(path), "%s/reached", dir);
	if ((fd = open(path, O_WRONLY | O_CLOEXEC)) >= 0) {
		if (write(fd, &c, 1) != 1)
			_exit(125);
		close(fd);
	}
	snprintf(path, sizeof(path), "%s/go", dir);
	if ((fd = open(path, O_RDONLY | O_CLOEXEC)) >= 0) {
		if (read(fd, &c, 1) != 1)
			_exit(125);
		close(fd);
	}
}

// The C library's own fn, in real, after the gate: memcpy is POSIX's
// way from dlsym's pointer to a function's.  fn and real are names, which
// parentheses would not leave names.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define GATED(fn, real) \
	__typeof__(&fn) real; \
	void *sym = dlsym(RTLD_NEXT, #fn); \
	memcpy(&real, &sym, sizeof(real)); \
	gate(#fn)
// NOLINTEND(bugprone-macro-parentheses)

int
flock(int fd, int op)
{
	GATED(flock, real);
	return real(fd, op);
}

int
fchdir(int fd)
{
	GATED(fchdir, real);
	return real(fd);
}

int
unlinkat(int at, const char *name, int flags)
{
	GATED(unlinkat, real);
	return real(at, name, flags);
}

int
umount2(const char *target, int flags)
{
	GATED(umount2, real);
	return real(target, flags);
}

int
mount(const char *source, const char *target, const char *type,
    unsigned long flags, const void *data)
{
	GATED(mount, real);
	return real(source, target, type, flags, data);
}

pid_t
fork(void)
{
	GATED(fork, real);
	return real();
}

int
ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
    const sigset_t *mask)
{
	static int ready;
	const char *skip = getenv("CAMSIM_GATE_SKIP");
	__typeof__(&ppoll) real;
	void *sym = dlsym(RTLD_NEXT, "ppoll");
	memcpy(&real, &sym, sizeof(real));
	int r = real(fds, n, timeout, mask);

	if (r > 0 && n > 0 && (fds[0].revents & POLLIN) &&
	    ready++ >= (skip ? strtol(skip, NULL, 10) : 0))
		gate("ppoll");
	return r;
}
