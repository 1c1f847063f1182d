/* SPDX-License-Identifier: ISC */
/* Configure-time check that musl's objects are of the compiler's ABI:
 * floating point passed to the C library, where a hard-float caller and a
 * soft-float library (or the other way) do not link. */
#include <stdio.h>

int
main(int argc, char **argv)
{
	(void)argv;
	return printf("%f\n", argc * 0.5) < 0;
}
