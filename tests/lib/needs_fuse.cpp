// SPDX-License-Identifier: ISC
// Linked into the suites whose tests run camsim: without a /dev/fuse that
// this user may open read-write (a distribution's build root, say), their
// tests skip, saying why.  Where FUSE is required (CAMTOOLS_REQUIRE_FUSE=1,
// as scripts/test.sh and CI set it), they fail instead: a skip there would
// hide a machine that tests nothing.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

class NeedsFuse : public testing::Environment {
public:
	void SetUp() override {
		int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
		if (fd >= 0) {
			close(fd);
			return;
		}
		std::string why = std::string("FUSE is not available "
		    "(/dev/fuse: ") + strerror(errno) + ")";
		const char *required = getenv("CAMTOOLS_REQUIRE_FUSE");
		if (required != nullptr && strcmp(required, "1") == 0) {
			// at once: GoogleTest would go on to mark every test
			// skipped, and ctest take that for a skip
			fprintf(stderr, "%s, and CAMTOOLS_REQUIRE_FUSE=1 "
			    "requires it\n", why.c_str());
			exit(1);
		}
		// GoogleTest counts the tests that an environment skips as
		// passed; this line is what ctest knows a skip by.
		printf("[  SKIPPED ] %s\n", why.c_str());
		GTEST_SKIP() << why;
	}
};

// GoogleTest's own registration, before main
testing::Environment *const needs_fuse =	// NOLINT(cert-err58-cpp)
    testing::AddGlobalTestEnvironment(new NeedsFuse);

} // namespace
