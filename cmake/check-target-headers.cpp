// SPDX-License-Identifier: ISC
// Configure-time check that a set of headers is the target's: the records
// the tools use have one layout on every 64-bit architecture, so only the
// system call numbers tell x86-64 headers from aarch64 ones, and arm's;
// riscv64's ioctl is aarch64's number too, and a system call of riscv's
// own tells them apart.  32-bit ARM's headers are one for armel and armhf
// (the float ABI is the objects', which the link check tells apart);
// MIPS o32 numbers its system calls from 4000.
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
#elif defined(__riscv) && __riscv_xlen == 64
static_assert(IOCTL_NUMBER == 29, "these headers are not riscv64's");
#if !defined(__NR_riscv_flush_icache) && !defined(SYS_riscv_flush_icache)
#error "these headers are not riscv64's: no riscv_flush_icache"
#endif
#elif defined(__mips__) && !defined(__mips64) && _MIPS_SIM == _ABIO32
static_assert(IOCTL_NUMBER == 4054, "these headers are not MIPS o32's");
#else
#error "the tools are built for x86-64, aarch64, arm, riscv64 and MIPS o32 only"
#endif
