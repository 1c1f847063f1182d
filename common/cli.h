// SPDX-License-Identifier: ISC
// Command-line and output helpers shared by the tools.
#ifndef CLI_H
#define CLI_H

// Next option letter from getopt, skipping arguments that are not options.
// The option string must begin with '-': glibc then hands non-options back
// in place instead of stopping at the first one, which it would do for a
// plain option string whenever POSIXLY_CORRECT is set.  The options after a
// non-option are thus read in every environment.
int nextopt(int argc, char *const argv[], const char *optstring);

// atoi's reading of a number (leading white space, optional sign, digits up
// to the first non-digit, 0 without digits), but a value beyond the int
// range clamps to INT_MAX or INT_MIN instead of wrapping.
int getnum(const char *text);

// Flush the report lines already printed, so that a message written to
// standard error next comes after them when both streams share a file.
void flushout(void);

// perror(label) after the pending report lines, then exit 2.
[[noreturn]] void die(const char *label);

// Exit 0, or 2 with perror("write") if the report could not be written.
[[noreturn]] void done(void);

#endif
