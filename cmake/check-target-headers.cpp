// SPDX-License-Identifier: ISC
// Configure-time check that a set of headers is the target's: the records
// the tools use have one layout on both 64-bit architectures, so only the
// system call numbers tell x86-64 headers from aarch64 ones, and arm's.
#ifdef KERNEL_HEADERS
#include <asm/unistd.h>
#define IOCTL_NUMBER __NR_ioctl
#else
#include <sys/syscall.h>
#define IOCTL_NUMBER SYS_ioctl
#endif

#if defined(__aarch64__)
static_assert(IOCTL_NUMBER == 29, "these headers are not aarch64's");
#elif defined(__x86_64__)
static_assert(IOCTL_NUMBER == 16, "these headers are not x86-64's");
#elif defined(__arm__)
static_assert(IOCTL_NUMBER == 54, "these headers are not arm's");
#else
#error "the tools are built for x86-64, aarch64 and arm only"
#endif
