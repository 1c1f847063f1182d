// SPDX-License-Identifier: ISC
// Preloaded into a tool, fills the stack that main's frames will take with
// the byte 0xa5 just before main is called, so that a record handed to a
// request without being cleared shows the pattern in camsim's log, on any
// machine, instead of whatever the loader happened to leave there.  Filled
// from a wrapper of main, after the C library's start code and the
// constructors (the sanitizers' runtime among them) have run on that
// stack.  The loader's lazy binding runs on it too, at a library's first
// call of a function, main's callees' included: the test runs the tool
// with LD_BIND_NOW=1, so that every symbol is bound before the fill.
// A static tool has no loader to preload into: built with
// STACK_FILL_WRAP_MAIN, this is linked into a copy of the tool with
// --wrap=main, and wraps main there.
#define _GNU_SOURCE	// NOLINT(bugprone-reserved-identifier): glibc's own switch
#include <string.h>

// Below the caller's frame, where main and its callees run next.
static __attribute__((noinline)) void
fill(void)
{
	unsigned char pad[64 * 1024];

	memset(pad, 0xa5, sizeof(pad));
	__asm__ volatile("" : : "r"(pad) : "memory");
}

#ifdef STACK_FILL_WRAP_MAIN

// The linker's names for main, wrapped, and the tool's own
// NOLINTBEGIN(bugprone-reserved-identifier)
int __real_main(int argc, char **argv, char **envp);

int
__wrap_main(int argc, char **argv, char **envp)
{
	fill();
	return __real_main(argc, argv, envp);
}
// NOLINTEND(bugprone-reserved-identifier)

#else

#include <dlfcn.h>

typedef int (*main_fn)(int, char **, char **);
typedef int (*start_main)(main_fn, int, char **, void (*)(void),
    void (*)(void), void (*)(void), void *);

static main_fn real_main;

static int
filled_main(int argc, char **argv, char **envp)
{
	fill();
	return real_main(argc, argv, envp);
}

// glibc's own entry point, interposed: it calls main through the wrapper
int
// NOLINTNEXTLINE(bugprone-reserved-identifier)
__libc_start_main(main_fn main, int argc, char **argv, void (*init)(void),
    void (*fini)(void), void (*rtld_fini)(void), void *stack_end)
{
	start_main real;
	void *sym = dlsym(RTLD_NEXT, "__libc_start_main");

	memcpy(&real, &sym, sizeof(real));	// POSIX's way from dlsym

	real_main = main;
	return real(filled_main, argc, argv, init, fini, rtld_fini, stack_end);
}

#endif
