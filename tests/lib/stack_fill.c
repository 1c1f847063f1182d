// SPDX-License-Identifier: ISC
// Preloaded into a tool, fills the stack that main's frames will take with
// the byte 0xa5 before the C library calls main, so that a record handed
// to a request without being cleared shows the pattern in camsim's log,
// on any machine, instead of whatever the loader happened to leave there.
#define _GNU_SOURCE	// NOLINT(bugprone-reserved-identifier): glibc's own switch
#include <dlfcn.h>
#include <string.h>

typedef int (*start_main)(int (*)(int, char **, char **), int, char **,
    void (*)(void), void (*)(void), void (*)(void), void *);

// Below the caller's frame, where the C library's start code and main run
// next.
static __attribute__((noinline)) void
fill(void)
{
	unsigned char pad[64 * 1024];

	memset(pad, 0xa5, sizeof(pad));
	__asm__ volatile("" : : "r"(pad) : "memory");
}

// glibc's own entry point, interposed
int
// NOLINTNEXTLINE(bugprone-reserved-identifier)
__libc_start_main(int (*main)(int, char **, char **), int argc, char **argv,
    void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
    void *stack_end)
{
	start_main real;
	void *sym = dlsym(RTLD_NEXT, "__libc_start_main");

	memcpy(&real, &sym, sizeof(real));	// POSIX's way from dlsym

	fill();
	return real(main, argc, argv, init, fini, rtld_fini, stack_end);
}
