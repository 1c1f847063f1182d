// SPDX-License-Identifier: ISC
#ifndef PIXEL_FORMAT_NAMES_H
#define PIXEL_FORMAT_NAMES_H

#include <stdint.h>

// Display name of a pixel-format code, "Unknown" for codes without one.
// The text is static; callers never free it.
const char *strformat(uint32_t code);

#endif
