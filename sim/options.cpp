// SPDX-License-Identifier: ISC
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "names.h"

// Turns camsim's command line into a SimOptions. parse_options walks the arguments with
// getopt_long and hands each value to a small parser that checks the whole text and returns false
// when it does not fit. The loop then reports the option's name and value, or a more exact reason
// where one was found. Defaults that depend on other options are filled in after the last argument
// is read, so options may come in any order. The scan runs on getopt's global variables, so two
// threads must not parse at once.
const char camsim_help[] =
"Usage: camsim [OPTIONS] MOUNTPOINT\n"
"\n"
"Mount a simulated V4L2 capture camera at MOUNTPOINT and serve it until\n"
"SIGINT or SIGTERM.  The mount holds:\n"
"  video   the device: open it and send it ioctl requests\n"
"  log     every open and request as received, and every injected fault\n"
"  state   the current modes, scan height, format, crop and settings\n"
"\n"
"Options:\n"
"  --sizes WxH[,WxH...]    supported frame sizes, each side at most 8192\n"
"                          (default 640x480,352x288,320x240,176x144,160x120)\n"
"  --formats F[,F...]      supported pixel formats; the first replaces an\n"
"                          unsupported one (default YUYV,GREY,RGB3,BGR3,YU12)\n"
"  --format WxH[:F]        initial format, taken as given\n"
"                          (default the first size and format)\n"
"  --priv N                value of the format's priv field (default 0)\n"
"  --bounds L,T,W,H        the crop stays within this rectangle, each\n"
"                          number -8192 to 8192, sides at least 0\n"
"                          (default 0,0 and the initial size)\n"
"  --crop L,T,W,H          initial crop, taken as given (default the bounds)\n"
"  --crop-align N          crop offsets are aligned down to N, sides to the\n"
"                          nearest multiple of N, at least 16 (default 2)\n"
"  --no-crop               an input without cropping: crop requests fail\n"
"                          with ENODATA\n"
"  --uvc                   answer as uvcvideo, the USB webcam driver: no\n"
"                          private controls or requests (EINVAL, ENOTTY), no\n"
"                          crop (EINVAL, ENOTTY), the size nearest by area,\n"
"                          the least line length\n"
"  --scan N                scan height, -32768 to 32767 (default 480)\n"
"  --set-width W           S_FMT applies width W, whatever TRY_FMT said\n"
"  --fail REQ:ERR[:N]      REQ fails with ERR from its Nth call on (default 1)\n"
"  --fail-once REQ:ERR:N   REQ fails with ERR at its Nth call only\n"
"  --log-limit BYTES       the log stops growing at BYTES, its closing line\n"
"                          included, at least 38 (default 0: no limit)\n"
"  --allow-other           serve every user, not only the one who mounted\n"
"                          (others than root need user_allow_other in\n"
"                          /etc/fuse.conf)\n"
"  -h, --help              show this text\n"
"      --version           show camsim's version\n"
"\n"
"A format F is one to four characters (YUYV; Y16 stands for \"Y16 \") or\n"
"0x and hex digits.  REQ is open, VIDIOC_S_CTRL, VIDIOC_G_FMT,\n"
"VIDIOC_TRY_FMT, VIDIOC_S_FMT, VIDIOC_G_CROP, VIDIOC_S_CROP, IOCTL_SCAN or\n"
"IOCTL_SETTINGS; ERR is an errno's name such as EIO, EBUSY or EINVAL, or\n"
"its number.\n"
"Calls are counted from 1 over the life of camsim.\n";

// Keeps empty parts: "a,,b" gives three and "" gives one empty part. A stray separator thus
// reaches the parsers as an empty value to refuse, and callers may read the first part without a
// check.
static std::vector<std::string>
split(const std::string &s, char sep)
{
	std::vector<std::string> parts;
	size_t start = 0, end;

	while ((end = s.find(sep, start)) != std::string::npos) {
		parts.push_back(s.substr(start, end - start));
		start = end + 1;
	}
	parts.push_back(s.substr(start));
	return parts;
}

// A whole decimal number within [lo, hi].
static bool
number(const std::string &s, long long lo, long long hi, long long *v)
{
	char *end;

	// strtoll reads an empty string as 0 with end at the terminator, which the test below would
	// accept, and it skips leading blanks.
	if (s.empty() || strchr(" \t\n", s[0]))
		return false;
	// strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
	// good number.
	errno = 0;
	*v = strtoll(s.c_str(), &end, 10);
	// The range alone does not catch overflow: strtoll then returns LLONG_MAX, which is within
	// --log-limit's range. *v is written even when the result is false.
	return errno == 0 && *end == '\0' && *v >= lo && *v <= hi;
}

static bool
size(const std::string &s, FrameSize *fs)
{
	std::vector<std::string> wh = split(s, 'x');
	long long w, h;

	// "640x480" gives two parts; "640" gives one and "640x480x2" three, both refused. *fs changes
	// only on success.
	if (wh.size() != 2 || !number(wh[0], 1, max_frame_side, &w) ||
	    !number(wh[1], 1, max_frame_side, &h))
		return false;
	fs->width = (uint32_t)w;
	fs->height = (uint32_t)h;
	return true;
}

// Offsets and sides are bounded as frame sizes are, so that a rectangle's
// far edges fit the record's signed fields.
static bool
rect(const std::string &s, struct v4l2_rect *r)
{
	std::vector<std::string> v = split(s, ',');
	long long l, t, w, h;

	// Offsets may be negative, sides may not. A side of 0 passes here.
	if (v.size() != 4 || !number(v[0], -max_frame_side, max_frame_side, &l) ||
	    !number(v[1], -max_frame_side, max_frame_side, &t) ||
	    !number(v[2], 0, max_frame_side, &w) ||
	    !number(v[3], 0, max_frame_side, &h))
		return false;
	r->left = (int32_t)l;
	r->top = (int32_t)t;
	r->width = (uint32_t)w;
	r->height = (uint32_t)h;
	return true;
}

// Reads REQ:ERR[:N]. *why is set only where the caller's general message would not explain the
// refusal. f->err is written before the later checks, so *f counts only when the result is true.
static bool
fault(const std::string &s, bool once, Fault *f, std::string *why)
{
	std::vector<std::string> v = split(s, ':');
	long long n = 1;

	// With --fail, "open:EIO" keeps n at 1 and fails every open, and "open:EIO:3" fails the third
	// and later ones. --fail-once must name its call, so it needs all three parts.
	if (v.size() < 2 || v.size() > 3 || (once && v.size() != 3))
		return false;
	if (!fault_target(v[0]))
		return false;
	if ((f->err = parse_errno(v[1])) <= 0) {
		*why = "not an errno the kernel knows";
		return false;
	}
	// The kernel takes ENOSYS from open as "this file system has no open"
	// and stops asking, so the next opens would bypass camsim; from an
	// ioctl it hands the client ENOTTY instead.
	if (f->err == ENOSYS) {
		*why = v[0] == "open" ? "ENOSYS from open would tell the kernel "
		    "that camsim has no open at all" : "the kernel hands the "
		    "client ENOTTY for an ENOSYS from an ioctl";
		return false;
	}
	// The kernel's path walk takes these as "try the lookup again" and
	// opens once more: the fault would reach the log, never the client.
	if (v[0] == "open" && (f->err == ESTALE || f->err == ECHILD)) {
		*why = "the kernel retries an open that fails with " +
		    errno_name(f->err) + ", so the client would not see it";
		return false;
	}
	// Calls are counted from 1, so 0 would match none; the upper limit lets the cast below keep
	// the value.
	if (v.size() == 3 && !number(v[2], 1, UINT_MAX, &n))
		return false;
	f->request = v[0];
	f->nth = (unsigned)n;
	f->once = once;
	return true;
}

// Long options only, besides -h; the value of each is in optarg.
enum {
	// Starting at 256 keeps these apart from the characters getopt_long returns ('h', ':' and
	// '?'), and lets parse_options recognise them by ch >= OPT_SIZES.
	OPT_SIZES = 256, OPT_FORMATS, OPT_FORMAT, OPT_PRIV, OPT_BOUNDS,
	OPT_CROP, OPT_CROP_ALIGN, OPT_NO_CROP, OPT_UVC, OPT_SCAN, OPT_SET_WIDTH,
	OPT_FAIL, OPT_FAIL_ONCE, OPT_LOG_LIMIT, OPT_ALLOW_OTHER, OPT_VERSION,
};

// The null flag in each entry makes getopt_long return the entry's last field. The entry of nulls
// ends getopt's search and the loops in unknown(), so it must stay last.
static const struct option long_options[] = {
	{ "sizes", required_argument, nullptr, OPT_SIZES },
	{ "formats", required_argument, nullptr, OPT_FORMATS },
	{ "format", required_argument, nullptr, OPT_FORMAT },
	{ "priv", required_argument, nullptr, OPT_PRIV },
	{ "bounds", required_argument, nullptr, OPT_BOUNDS },
	{ "crop", required_argument, nullptr, OPT_CROP },
	{ "crop-align", required_argument, nullptr, OPT_CROP_ALIGN },
	{ "no-crop", no_argument, nullptr, OPT_NO_CROP },
	{ "uvc", no_argument, nullptr, OPT_UVC },
	{ "scan", required_argument, nullptr, OPT_SCAN },
	{ "set-width", required_argument, nullptr, OPT_SET_WIDTH },
	{ "fail", required_argument, nullptr, OPT_FAIL },
	{ "fail-once", required_argument, nullptr, OPT_FAIL_ONCE },
	{ "log-limit", required_argument, nullptr, OPT_LOG_LIMIT },
	{ "allow-other", no_argument, nullptr, OPT_ALLOW_OTHER },
	{ "version", no_argument, nullptr, OPT_VERSION },
	{ "help", no_argument, nullptr, 'h' },
	{ nullptr, 0, nullptr, 0 },
};

// Why getopt_long refused an option: a value given to an option that takes
// none, a prefix of several long options, or no option at all.
static std::string
unknown(const std::string &arg)
{
	// Without a '=', find returns npos and the whole argument is the name.
	std::string name = arg.substr(0, arg.find('='));

	// getopt_long leaves an option's own code in optopt when it was given an unwanted value, as in
	// "--uvc=1", and 0 when a long name was unknown or ambiguous.
	if (optopt != 0) {
		for (const struct option *o = long_options; o->name; o++)
			if (o->val == optopt)
				return "option --" + std::string(o->name) +
				    " takes no value";
	}
	// "--form" begins both long names, so the reason reads "ambiguous option --form (--formats,
	// --format)". The size test keeps a bare "--" from matching every entry.
	if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
		std::string candidates;
		int n = 0;
		for (const struct option *o = long_options; o->name; o++)
			if (strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0) {
				candidates += (n++ ? ", --" : "--") +
				    std::string(o->name);
			}
		if (n > 1)
			return "ambiguous option " + name + " (" + candidates +
			    ")";
	}
	return "unknown option " + arg;
}

// --help and --version return true at once, with later arguments unread and no mount point
// required, so the caller must look at those flags first. After false, *opts may be partly filled.
bool
parse_options(int argc, const char *const argv[], SimOptions *opts,
    std::string *error)
{
	CameraConfig &c = opts->camera;
	bool have_size = false, have_code = false, have_bounds = false, have_crop = false;
	// GNU getopt_long moves the operands behind the options by reordering argv's pointers, so the
	// array itself must be writable despite its const type.
	char *const *args = const_cast<char *const *>(argv);
	long long n;
	int ch, index;

	// Only the camera is reset: opts->mountpoint must be empty on entry, or the first operand is
	// refused as a second mount point.
	c = default_config();
	optind = 0;		// a fresh scan, also when called again
	opterr = 0;		// the reasons below are camsim's own
	// The leading ':' makes getopt_long return ':' for a missing value instead of '?', so the two
	// errors get different messages.
	while ((ch = getopt_long(argc, args, ":h", long_options, &index)) != -1) {
		std::string value = optarg ? optarg : "";
		// index is set only when a long option matched, so it must not be read for -h or an error.
		const char *name = ch >= OPT_SIZES ? long_options[index].name : "";
		bool ok = true;

		switch (ch) {
		case 'h':
			opts->help = true;
			return true;
		case OPT_VERSION:
			opts->version = true;
			return true;
		case OPT_SIZES:
			// The list replaces the default sizes and those of an earlier --sizes. split returns
			// at least one part, so sizes[0] exists below.
			c.sizes.clear();
			for (const std::string &p : split(value, ',')) {
				FrameSize fs{};
				// Once one part is bad, ok stays false and the rest are not parsed; the zero
				// entries pushed then do not matter, as the call fails.
				ok = ok && size(p, &fs);
				c.sizes.push_back(fs);
			}
			break;
		case OPT_FORMATS:
			c.formats.clear();
			for (const std::string &p : split(value, ',')) {
				uint32_t code = 0;
				ok = ok && parse_fourcc(p, &code);
				c.formats.push_back(code);
			}
			break;
		case OPT_FORMAT: {
			std::vector<std::string> v = split(value, ':');
			have_size = true;
			// Set anew each time: after "--format 320x240:GREY --format 640x480" the format is
			// again the first supported one.
			have_code = v.size() == 2;
			ok = v.size() <= 2 && size(v[0], &c.initial_size) &&
			    (!have_code || parse_fourcc(v[1], &c.initial_format));
			break;
		}
		case OPT_PRIV:
			if ((ok = number(value, 0, UINT32_MAX, &n)))
				c.priv = (uint32_t)n;
			break;
		case OPT_BOUNDS:
			ok = rect(value, &c.bounds);
			have_bounds = true;
			break;
		case OPT_CROP:
			ok = rect(value, &c.crop);
			have_crop = true;
			break;
		case OPT_CROP_ALIGN:
			if ((ok = number(value, 1, 65536, &n)))
				c.crop_align = (uint32_t)n;
			break;
		case OPT_NO_CROP:
			c.can_crop = false;
			break;
		case OPT_UVC:
			c.uvc = true;
			break;
		case OPT_SCAN:
			if ((ok = number(value, INT16_MIN, INT16_MAX, &n)))
				c.scan_height = (int16_t)n;
			break;
		case OPT_SET_WIDTH:
			// The flag is separate because 0 is itself a width that can be forced.
			if ((ok = number(value, 0, max_frame_side, &n))) {
				c.force_set_width = true;
				c.set_width = (uint32_t)n;
			}
			break;
		case OPT_FAIL:
		case OPT_FAIL_ONCE: {
			Fault f;
			std::string why;
			// Repeated options add up, so several faults can be set, kept in command-line order.
			if ((ok = fault(value, ch == OPT_FAIL_ONCE, &f, &why)))
				c.faults.push_back(f);
			else if (!why.empty()) {
				// made once, on the way out
				*error = "bad value for --" + std::string(name) +
				    ": '" + value + "': " + why;	// NOLINT(performance-inefficient-string-concatenation)
				return false;
			}
			break;
		}
		case OPT_LOG_LIMIT:
			// Leaves ok false for the general message below; n must not be used after a failed
			// parse.
			if (!(ok = number(value, 0, LLONG_MAX, &n)))
				break;
			// sizeof counts the terminating NUL, which is not logged. With a closing line of 38
			// bytes, 37 is refused and 38 accepted; 0 passes as no limit.
			if (n != 0 && (size_t)n < sizeof(log_full_line) - 1) {
				*error = "bad value for --log-limit: '" + value +
				    "': less than the " +
				    std::to_string(sizeof(log_full_line) - 1) +
				    " bytes of the log's closing line";
				return false;
			}
			c.log_limit = (size_t)n;
			break;
		case OPT_ALLOW_OTHER:
			opts->allow_other = true;
			break;
		case ':':
			*error = std::string("option ") + argv[optind - 1] +
			    " needs a value";
			return false;
		default:
			*error = unknown(argv[optind - 1]);
			return false;
		}
		if (!ok) {
			*error = "bad value for --" + std::string(name) + ": '" +
			    value + "'";
			return false;
		}
	}
	// The scan has left the operands, and whatever followed "--", from optind on.
	for (int i = optind; i < argc; i++) {
		if (!opts->mountpoint.empty()) {
			*error = std::string("more than one mount point: ") + argv[i];
			return false;
		}
		opts->mountpoint = argv[i];
	}
	if (opts->mountpoint.empty()) {
		*error = "no mount point given";
		return false;
	}
	// The order matters, as each default builds on the one before: with only "--format 320x240",
	// the bounds become 0,0,320,240 and the crop copies them.
	if (!have_size)
		c.initial_size = c.sizes[0];
	if (!have_code)
		c.initial_format = c.formats[0];
	if (!have_bounds)
		c.bounds = { 0, 0, c.initial_size.width, c.initial_size.height };
	if (!have_crop)
		c.crop = c.bounds;
	// This can be judged only now, since the bounds may follow from the initial size and
	// --crop-align may come after --bounds. It applies with --no-crop too.
	if (aligned_span(c.bounds.left, c.bounds.width, c.crop_align) == 0 ||
	    aligned_span(c.bounds.top, c.bounds.height, c.crop_align) == 0) {
		*error = "the crop bounds hold no side of the crop alignment";
		return false;
	}
	return true;
}
