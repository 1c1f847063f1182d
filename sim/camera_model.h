// SPDX-License-Identifier: ISC
// The simulated camera driver: its state and its answers to requests,
// apart from the FUSE glue so that it can be driven and tested directly.
#ifndef CAMERA_MODEL_H
#define CAMERA_MODEL_H

#include <stdint.h>

#include <string>
#include <vector>

#include <linux/videodev2.h>

// The widest and tallest frame: with it every derived field of a format
// (line length, image size) fits a signed 32-bit value.
constexpr long long max_frame_side = 8192;

// The log's last line once it reaches its limit.
constexpr char log_full_line[] = "log full: later events are not logged\n";

struct FrameSize {
	uint32_t width, height;
};

// An injected failure: the Nth call of a request (counted from 1 over the
// camera's life) fails with err, and so does every later call unless once.
struct Fault {
	std::string request;	// a request's log name, or "open"
	int err = 0;
	unsigned nth = 1;
	bool once = false;
};

struct CameraConfig {
	std::vector<FrameSize> sizes;
	std::vector<uint32_t> formats;	// the first one replaces unknown ones
	FrameSize initial_size;
	uint32_t initial_format;
	uint32_t priv;			// reported in every format's priv field
	struct v4l2_rect bounds;	// the crop stays within these
	struct v4l2_rect crop;		// initial crop, taken as given
	uint32_t crop_align;
	bool can_crop;			// false: crop requests fail with ENODATA
	bool uvc;			// answer as uvcvideo, the USB webcam driver
	size_t log_limit;		// the log, closing line included, stays
					// within this; 0: no limit
	int16_t scan_height;
	bool force_set_width;		// S_FMT applies set_width, whatever TRY said
	uint32_t set_width;
	std::vector<Fault> faults;
};

// The longest multiple of a that fits within [start, start + size) from
// the first multiple of a in it; 0 when none does.
int64_t aligned_span(int64_t start, int64_t size, int64_t a);

// The defaults: a small 640x480 YUYV camera.
CameraConfig default_config(void);

class Camera {
public:
	explicit Camera(const CameraConfig &config);

	// Both return 0 or a negative errno, as a driver does.
	int open(int flags);
	int ioctl(unsigned cmd, void *data);

	// One line per request as received, each open, each fault that fired;
	// text once in it never changes, so a length is a snapshot.
	const std::string &log() const { return log_; }
	// The current state as "name=value" lines.
	std::string state() const;

private:
	struct LogGuard;
	bool faulted(const char *request, int *err);
	void snap_format(struct v4l2_pix_format *pix) const;
	const FrameSize *nearest_by_sides(const struct v4l2_pix_format *pix) const;
	const FrameSize *nearest_by_area(const struct v4l2_pix_format *pix) const;
	void snap_crop(struct v4l2_rect *r) const;

	CameraConfig config_;
	std::vector<unsigned> calls_;	// per fault: calls of its request so far
	struct v4l2_pix_format format_;
	struct v4l2_rect crop_;
	int32_t fps_mode_ = 0;
	int32_t height_mode_ = 0;
	uint16_t rwi_value_ = 0;
	uint16_t sp_value_ = 0;
	std::string log_;		// only ever appended to
	bool log_full_ = false;
};

#endif
