// SPDX-License-Identifier: ISC
#include "camera_model.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "camera_requests.h"
#include "names.h"

CameraConfig
default_config(void)
{
	CameraConfig c;

	c.sizes = { { 640, 480 }, { 352, 288 }, { 320, 240 }, { 176, 144 },
	    { 160, 120 } };
	c.formats = { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_RGB24,
	    V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUV420 };
	c.initial_size = { 640, 480 };
	c.initial_format = V4L2_PIX_FMT_YUYV;
	c.priv = 0;
	c.bounds = { 0, 0, 640, 480 };
	c.crop = c.bounds;
	c.crop_align = 2;
	c.scan_height = 480;
	c.can_crop = true;
	c.uvc = false;
	c.log_limit = 0;
	c.force_set_width = false;
	c.set_width = 0;
	return c;
}

// A line may be padded up to this many pixels' worth of bytes, as drivers
// that honour a requested line length allow; frame sizes are bounded (see
// max_frame_side) so that every derived field fits a signed 32-bit value.
static const uint64_t max_line_pixels = 16384;

// The geometry of the pixel formats camsim can name: the bits of a pixel
// in a line (the luma plane's line, for the planar and semi-planar YUV
// formats) and in the whole image.  A compressed format has no line
// length; its image size is what a UVC camera announces as its largest
// frame, the size of the frame in YUYV.  Any other code is taken for a
// packed format of 16 bits a pixel.
static const struct Geometry {
	uint32_t code;
	unsigned line_bits, image_bits;
	bool compressed;
} geometries[] = {
	{ V4L2_PIX_FMT_GREY, 8, 8, false },
	{ V4L2_PIX_FMT_SRGGB8, 8, 8, false },
	{ V4L2_PIX_FMT_SBGGR8, 8, 8, false },
	{ V4L2_PIX_FMT_SGBRG8, 8, 8, false },
	{ V4L2_PIX_FMT_SGRBG8, 8, 8, false },
	{ V4L2_PIX_FMT_YUV420, 8, 12, false },
	{ V4L2_PIX_FMT_YVU420, 8, 12, false },
	{ V4L2_PIX_FMT_NV12, 8, 12, false },
	{ V4L2_PIX_FMT_NV21, 8, 12, false },
	{ V4L2_PIX_FMT_M420, 8, 12, false },
	{ V4L2_PIX_FMT_YUYV, 16, 16, false },
	{ V4L2_PIX_FMT_UYVY, 16, 16, false },
	{ V4L2_PIX_FMT_YVYU, 16, 16, false },
	{ V4L2_PIX_FMT_VYUY, 16, 16, false },
	{ V4L2_PIX_FMT_RGB565, 16, 16, false },
	{ V4L2_PIX_FMT_RGB555, 16, 16, false },
	{ V4L2_PIX_FMT_Y16, 16, 16, false },
	{ V4L2_PIX_FMT_RGB24, 24, 24, false },
	{ V4L2_PIX_FMT_BGR24, 24, 24, false },
	{ V4L2_PIX_FMT_RGB32, 32, 32, false },
	{ V4L2_PIX_FMT_BGR32, 32, 32, false },
	{ V4L2_PIX_FMT_XRGB32, 32, 32, false },
	{ V4L2_PIX_FMT_XBGR32, 32, 32, false },
	{ V4L2_PIX_FMT_ARGB32, 32, 32, false },
	{ V4L2_PIX_FMT_ABGR32, 32, 32, false },
	{ V4L2_PIX_FMT_MJPEG, 0, 16, true },
	{ V4L2_PIX_FMT_JPEG, 0, 16, true },
	{ V4L2_PIX_FMT_H264, 0, 16, true },
	{ V4L2_PIX_FMT_HEVC, 0, 16, true },
	{ V4L2_PIX_FMT_MPEG, 0, 16, true },
};
static const Geometry packed16 = { 0, 16, 16, false };

static const Geometry &
geometry(uint32_t code)
{
	for (const Geometry &g : geometries)
		if (g.code == code)
			return g;
	return packed16;
}

// Field order, line length, image size and colour space of a pixel format
// at the record's width and height.  A requested line length between the
// format's minimum and the limit is kept; 0 or anything shorter gets the
// minimum.
static void
fill_geometry(struct v4l2_pix_format *pix)
{
	const Geometry &g = geometry(pix->pixelformat);
	uint64_t w = pix->width, h = pix->height, bpl, size;

	if (g.compressed) {
		bpl = 0;
		size = w * h * g.image_bits / 8;
	} else {
		uint64_t least = w * g.line_bits / 8;
		uint64_t most = max_line_pixels * g.line_bits / 8;
		bpl = pix->bytesperline;
		if (bpl > most)
			bpl = most;
		if (bpl < least)
			bpl = least;
		size = bpl * h * g.image_bits / g.line_bits;
	}
	pix->field = V4L2_FIELD_NONE;
	pix->bytesperline = (uint32_t)bpl;
	pix->sizeimage = (uint32_t)size;
	pix->colorspace = V4L2_COLORSPACE_SRGB;
}

Camera::Camera(const CameraConfig &config)
    : config_(config), calls_(config.faults.size(), 0), crop_(config.crop)
{
	memset(&format_, 0, sizeof(format_));
	format_.width = config.initial_size.width;
	format_.height = config.initial_size.height;
	format_.pixelformat = config.initial_format;
	fill_geometry(&format_);
	format_.priv = config.priv;
}

static void
append(std::string *s, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// printf's own way, its format checked by the attribute above
static void
append(std::string *s, const char *fmt, ...)	// NOLINT(cert-dcl50-cpp)
{
	char buf[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	*s += buf;
}

static void
append_pix(std::string *s, const struct v4l2_pix_format *p)
{
	append(s, " width=%u height=%u pixelformat=%s field=%u bytesperline=%u"
	    " sizeimage=%u colorspace=%u priv=%u", p->width, p->height,
	    fourcc_text(p->pixelformat).c_str(), p->field, p->bytesperline,
	    p->sizeimage, p->colorspace, p->priv);
}

static void
append_rect(std::string *s, const struct v4l2_rect *r)
{
	append(s, " left=%d top=%d width=%u height=%u", r->left, r->top,
	    r->width, r->height);
}

static void
append_bytes(std::string *s, const void *data, size_t n)
{
	const unsigned char *b = static_cast<const unsigned char *>(data);

	*s += " bytes=";
	for (size_t i = 0; i < n; i++)
		append(s, i ? " %02x" : "%02x", b[i]);
}

// Keeps the log within its limit: an event that would leave no room for
// the closing line is taken back and the log closed with that line, so
// that memory stays bounded and what a reader has seen never changes.
struct Camera::LogGuard {
	explicit LogGuard(Camera *cam) : cam_(cam), mark_(cam->log_.size()) {}
	~LogGuard()
	{
		size_t limit = cam_->config_.log_limit;
		size_t last = sizeof(log_full_line) - 1;

		if (cam_->log_full_) {
			cam_->log_.resize(mark_);
		} else if (limit != 0 && cam_->log_.size() + last > limit) {
			cam_->log_.resize(mark_);
			cam_->log_ += log_full_line;
			cam_->log_full_ = true;
		}
	}
	Camera *cam_;
	size_t mark_;
};

bool
Camera::faulted(const char *request, int *err)
{
	bool fired = false;

	for (size_t i = 0; i < config_.faults.size(); i++) {
		const Fault &f = config_.faults[i];

		if (f.request != request)
			continue;
		calls_[i]++;
		if (fired)
			continue;
		if (calls_[i] == f.nth || (!f.once && calls_[i] > f.nth)) {
			*err = f.err;
			fired = true;
		}
	}
	if (fired)
		append(&log_, "fault %s %s\n", request, errno_name(*err).c_str());
	return fired;
}

int
Camera::open(int flags)
{
	LogGuard guard(this);
	int err;

	switch (flags & O_ACCMODE) {
	case O_RDONLY:
		log_ += "open O_RDONLY\n";
		break;
	case O_WRONLY:
		log_ += "open O_WRONLY\n";
		break;
	default:
		log_ += "open O_RDWR\n";
		break;
	}
	if (faulted("open", &err))
		return -err;
	return 0;
}

// The nearest supported size, by the sum of the distances in each
// direction; the first of equally near ones wins.
const FrameSize *
Camera::nearest_by_sides(const struct v4l2_pix_format *pix) const
{
	const FrameSize *best = &config_.sizes[0];
	uint64_t best_d = UINT64_MAX;

	for (const FrameSize &s : config_.sizes) {
		int64_t dw = (int64_t)s.width - pix->width;
		int64_t dh = (int64_t)s.height - pix->height;
		uint64_t d = (uint64_t)(dw < 0 ? -dw : dw) +
		    (uint64_t)(dh < 0 ? -dh : dh);

		if (d < best_d) {
			best = &s;
			best_d = d;
		}
	}
	return best;
}

// uvcvideo's choice: the size whose area outside the overlap with the
// request is least, the first of equally near ones.  The driver holds the
// requested sides in 16 bits, so each is taken modulo 65536, and the areas
// in 32 bits; so does this.
const FrameSize *
Camera::nearest_by_area(const struct v4l2_pix_format *pix) const
{
	const FrameSize *best = &config_.sizes[0];
	uint32_t rw = (uint16_t)pix->width, rh = (uint16_t)pix->height;
	uint32_t best_d = UINT32_MAX;

	for (const FrameSize &s : config_.sizes) {
		uint32_t overlap = (s.width < rw ? s.width : rw) *
		    (s.height < rh ? s.height : rh);
		uint32_t d = s.width * s.height + rw * rh - 2 * overlap;

		if (d < best_d) {
			best = &s;
			best_d = d;
		}
	}
	return best;
}

// The size as the driver snaps it, an unsupported pixel format replaced
// by the first supported one, and the fields that follow from them.
void
Camera::snap_format(struct v4l2_pix_format *pix) const
{
	const FrameSize *best = config_.uvc ? nearest_by_area(pix) :
	    nearest_by_sides(pix);
	bool known = false;

	for (uint32_t f : config_.formats)
		known |= f == pix->pixelformat;
	if (!known)
		pix->pixelformat = config_.formats[0];
	pix->width = best->width;
	pix->height = best->height;
	if (config_.uvc)
		pix->bytesperline = 0;	// always the format's minimum
	fill_geometry(pix);
	pix->priv = config_.priv;
}

static int64_t
clamp(int64_t v, int64_t lo, int64_t hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

// The smallest crop side, as capture drivers commonly have one.
static const int64_t min_crop_side = 16;

// v aligned down to a multiple of a, also below zero.
static int64_t
align_down(int64_t v, int64_t a)
{
	return (v >= 0 ? v / a : -((-v + a - 1) / a)) * a;
}

int64_t
aligned_span(int64_t start, int64_t size, int64_t a)
{
	int64_t first = -align_down(-start, a);	// the first aligned offset

	return start + size - first < 0 ? 0 :
	    align_down(start + size - first, a);
}

// One side of the crop: the offset aligned down and the length to the
// nearest multiple (halves up), no length below the minimum; then kept
// within [start, start + size), shrunk to fit first and moved in whole,
// both still multiples of the alignment.
static void
snap_side(int32_t *offset, uint32_t *length, int64_t start, int64_t size,
    int64_t a)
{
	int64_t least = (min_crop_side + a - 1) / a * a;
	int64_t most = aligned_span(start, size, a);
	int64_t first = -align_down(-start, a);
	int64_t len = clamp(((int64_t)*length + a / 2) / a * a,
	    least < most ? least : most, most);
	int64_t off = clamp(align_down(*offset, a), first,
	    align_down(start + size - len, a));

	*offset = (int32_t)off;
	*length = (uint32_t)len;
}

void
Camera::snap_crop(struct v4l2_rect *r) const
{
	const struct v4l2_rect &b = config_.bounds;
	int64_t a = config_.crop_align;

	snap_side(&r->left, &r->width, b.left, b.width, a);
	snap_side(&r->top, &r->height, b.top, b.height, a);
}

int
Camera::ioctl(unsigned cmd, void *data)
{
	LogGuard guard(this);
	int err;

	switch (cmd) {
	case VIDIOC_S_CTRL: {
		struct v4l2_control *c = static_cast<struct v4l2_control *>(data);

		append(&log_, "VIDIOC_S_CTRL id=0x%08x value=%d\n", c->id,
		    c->value);
		if (faulted("VIDIOC_S_CTRL", &err))
			return -err;
		if (config_.uvc)
			return -EINVAL;	// a webcam's controls are the standard ones
		if (c->id == CID_FPS_MODE)
			fps_mode_ = c->value;
		else if (c->id == CID_HEIGHT_MODE)
			height_mode_ = c->value;
		else
			return -EINVAL;
		return 0;
	}
	case VIDIOC_G_FMT:
	case VIDIOC_TRY_FMT:
	case VIDIOC_S_FMT: {
		struct v4l2_format *f = static_cast<struct v4l2_format *>(data);
		const char *name = request_name(cmd);

		append(&log_, "%s type=%u", name, f->type);
		append_pix(&log_, &f->fmt.pix);
		log_ += '\n';
		if (faulted(name, &err))
			return -err;
		if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
			return -EINVAL;
		if (cmd == VIDIOC_G_FMT) {
			memset(&f->fmt, 0, sizeof(f->fmt));
			f->fmt.pix = format_;
			return 0;
		}
		struct v4l2_pix_format pix = f->fmt.pix;
		snap_format(&pix);
		if (cmd == VIDIOC_S_FMT) {
			if (config_.force_set_width) {
				// uvcvideo's line is always the least
				pix.width = config_.set_width;
				pix.bytesperline = config_.uvc ? 0 :
				    f->fmt.pix.bytesperline;
				fill_geometry(&pix);
			}
			format_ = pix;
		}
		memset(&f->fmt, 0, sizeof(f->fmt));
		f->fmt.pix = pix;
		return 0;
	}
	case VIDIOC_G_CROP:
	case VIDIOC_S_CROP: {
		struct v4l2_crop *c = static_cast<struct v4l2_crop *>(data);
		const char *name = request_name(cmd);

		append(&log_, "%s type=%u", name, c->type);
		append_rect(&log_, &c->c);
		log_ += '\n';
		if (faulted(name, &err))
			return -err;
		// uvcvideo offers the crop bounds alone, and no crop to set
		if (config_.uvc)
			return cmd == VIDIOC_G_CROP ? -EINVAL : -ENOTTY;
		if (c->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
			return -EINVAL;
		if (!config_.can_crop)
			return -ENODATA;	// an input without cropping
		if (cmd == VIDIOC_G_CROP) {
			c->c = crop_;
		} else {
			struct v4l2_rect r = c->c;
			snap_crop(&r);
			crop_ = r;
		}
		return 0;
	}
	case IOCTL_SCAN:
		log_ += "IOCTL_SCAN\n";
		if (faulted("IOCTL_SCAN", &err))
			return -err;
		if (config_.uvc)
			return -ENOTTY;	// not a request of uvcvideo's
		memcpy(data, &config_.scan_height, sizeof(int16_t));
		return 0;
	case IOCTL_SETTINGS: {
		struct settings_arg s;

		memcpy(&s, data, sizeof(s));
		append(&log_, "IOCTL_SETTINGS rwi_value=0x%04x sp_value=0x%04x",
		    s.rwi_value, s.sp_value);
		append_bytes(&log_, data, sizeof(s));
		log_ += '\n';
		if (faulted("IOCTL_SETTINGS", &err))
			return -err;
		if (config_.uvc)
			return -ENOTTY;
		rwi_value_ = s.rwi_value;
		sp_value_ = s.sp_value;
		return 0;
	}
	default:
		append(&log_, "unknown cmd=0x%08x\n", cmd);
		return -ENOTTY;
	}
}

std::string
Camera::state() const
{
	std::string s;

	append(&s, "fps_mode=%d\nheight_mode=%d\nscan_height=%d\n", fps_mode_,
	    height_mode_, config_.scan_height);
	s += "format";
	append_pix(&s, &format_);
	s += "\ncrop";
	append_rect(&s, &crop_);
	append(&s, "\nsettings rwi_value=0x%04x sp_value=0x%04x\n", rwi_value_,
	    sp_value_);
	return s;
}
