// SPDX-License-Identifier: ISC
// camsim's command line.
#ifndef SIM_OPTIONS_H
#define SIM_OPTIONS_H

#include <string>

#include "camera_model.h"

struct SimOptions {
	CameraConfig camera;
	std::string mountpoint;
	bool allow_other = false;	// serve every user, not only the owner
	bool help = false;
	bool version = false;
};

extern const char camsim_help[];

// Fills *opts from argv[1..]; on a bad command line returns false with a
// one-line reason in *error.
bool parse_options(int argc, const char *const argv[], SimOptions *opts,
    std::string *error);

#endif
