// SPDX-License-Identifier: ISC
// Names the simulated camera uses in its log, state and options.
#ifndef SIM_NAMES_H
#define SIM_NAMES_H

#include <stdint.h>

#include <string>

// The log name of a known request ("VIDIOC_G_FMT", "IOCTL_SCAN", ...),
// nullptr for any other number.
const char *request_name(unsigned cmd);
// True for a name a fault can be set on: a request's log name or "open".
bool fault_target(const std::string &name);

// "EIO" for EIO; the number in decimal for errnos without a name here.
std::string errno_name(int err);
// An errno from its name ("EIO") or a positive number; 0 when invalid.
int parse_errno(const std::string &text);

// A fourcc as its characters when they are all letters or digits, else
// as 0x and eight hex digits.
std::string fourcc_text(uint32_t code);
// A fourcc from one to four characters (padded with blanks, as "Y16"
// stands for "Y16 ") or from 0x and hex digits; false when invalid.
bool parse_fourcc(const std::string &text, uint32_t *code);

#endif
