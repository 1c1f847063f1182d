// SPDX-License-Identifier: ISC
// libc_texts: what the C library that the tools were built with says, for
// the tests to expect.  Built the same way as the tools.
//   libc_texts strerror N             strerror(N) on standard output
//   PROG getopt OPTSTRING ARG...      getopt's diagnostic for ARG... on
//                                     standard error, as program PROG
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int
main(int argc, char *argv[])
{
	if (argc == 3 && strcmp(argv[1], "strerror") == 0) {
		puts(strerror((int)strtol(argv[2], nullptr, 10)));
		return 0;
	}
	if (argc >= 3 && strcmp(argv[1], "getopt") == 0) {
		// argv[0] stays the program's name; the arguments follow it
		const char *optstring = argv[2];
		argv[2] = argv[0];
		while (getopt(argc - 2, argv + 2, optstring) != '?')
			;
		return 0;
	}
	fputs("usage: libc_texts strerror N | PROG getopt OPTSTRING ARG...\n",
	    stderr);
	return 1;
}
