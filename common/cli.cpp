// SPDX-License-Identifier: ISC
#include "cli.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
nextopt(int argc, char *const argv[], const char *optstring)
{
	int c;

	while ((c = getopt(argc, argv, optstring)) == 1)
		;	// a non-option argument: ignored
	return c;
}

int
getnum(const char *text)
{
	long v = strtol(text, nullptr, 10);	// saturates at LONG_MIN/MAX

	// Where long is 64 bits, 4294967297 would turn into 1 in the cast; here it gives INT_MAX.
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return (int)v;
}

void
flushout(void)
{
	// die prints errno after this call, so a failing fflush must not replace it.
	int saved = errno;

	fflush(stdout);
	errno = saved;
}

void
die(const char *label)
{
	flushout();
	perror(label);
	exit(2);
}

void
done(void)
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		// ferror also reports an earlier failed write, when this fflush may succeed and leave
		// errno 0.
		if (errno == 0)
			errno = EIO;
		perror("write");
		exit(2);
	}
	exit(0);
}
