// SPDX-License-Identifier: ISC
// uvc_responder: the camera side of a UVC gadget (usb_f_uvc), for the
// kernel tier.  It subscribes to the gadget's events, which connects the
// gadget; joins it to the host side through USB/IP over a socket pair
// (usbip-vudc to vhci-hcd), so that uvcvideo binds to it as to a webcam;
// then answers the class requests uvcvideo sends and logs each one on
// standard output, a line each:
//   GET_DEF probe 640x480         a streaming control and the frame in it
//   SET_CUR probe 320x240         (as asked for, before it is clamped)
//   GET_INFO entity 2 control 2 stalled
//                                 the controls of units and terminals
//
//   uvc_responder -d NODE -s WxH[,WxH...] [-p PORT]
// NODE is the gadget's video node; the sizes are its frames, in the order
// of its frame descriptors.  It runs until SIGTERM or SIGINT.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

static_assert(sizeof(struct uvc_streaming_control) == 34,
    "the UVC 1.1 streaming control");

static const char vudc_sockfd[] = "/sys/devices/platform/usbip-vudc.0/usbip_sockfd";
static const char vhci_attach[] = "/sys/devices/platform/vhci_hcd.0/attach";
// The gadget has one function: its control interface is 0, streaming 1.
static const unsigned streaming_interface = 1;
static const unsigned max_frames = 16;
// Within one high-speed isochronous packet, so that uvcvideo takes the
// first alternate setting it tries.
static const unsigned payload_size = 1024;
static const unsigned frame_interval = 333333;	// 30 frames a second

static struct {
	unsigned width, height;
} frames[max_frames];
static unsigned nframes;
static struct uvc_streaming_control probe, commit;
static struct uvc_streaming_control *pending;	// a SET_CUR awaiting data
static volatile sig_atomic_t stop;

static void
usage(void)
{
	fprintf(stderr, "usage: uvc_responder -d NODE -s WxH[,WxH...] "
	    "[-p PORT]\n");
	exit(1);
}

static void
fail(const char *label)
{
	perror(label);
	exit(2);
}

static void
on_signal(int)
{
	stop = 1;
}

// The control for frame index (1-based; 0 and beyond the last clamp).
static void
fill(struct uvc_streaming_control *c, unsigned index)
{
	if (index < 1)
		index = 1;
	if (index > nframes)
		index = nframes;
	memset(c, 0, sizeof(*c));
	c->bmHint = 1;
	c->bFormatIndex = 1;
	c->bFrameIndex = (uint8_t)index;
	c->dwFrameInterval = frame_interval;
	c->dwMaxVideoFrameSize = frames[index - 1].width *
	    frames[index - 1].height * 2;	// YUYV
	c->dwMaxPayloadTransferSize = payload_size;
	c->bmFramingInfo = 3;
	c->bPreferedVersion = 1;
	c->bMinVersion = 1;
	c->bMaxVersion = 1;
}

static void
logline(const char *request, const char *target,
    const struct uvc_streaming_control *c)
{
	unsigned i = c && c->bFrameIndex >= 1 && c->bFrameIndex <= nframes ?
	    c->bFrameIndex - 1u : 0;

	if (c)
		printf("%s %s %ux%u\n", request, target, frames[i].width,
		    frames[i].height);
	else
		printf("%s %s\n", request, target);
	fflush(stdout);
}

static const char *
request_name(unsigned request)
{
	static const struct {
		unsigned code;
		const char *name;
	} names[] = {
		{ UVC_SET_CUR, "SET_CUR" }, { UVC_GET_CUR, "GET_CUR" },
		{ UVC_GET_MIN, "GET_MIN" }, { UVC_GET_MAX, "GET_MAX" },
		{ UVC_GET_RES, "GET_RES" }, { UVC_GET_LEN, "GET_LEN" },
		{ UVC_GET_INFO, "GET_INFO" }, { UVC_GET_DEF, "GET_DEF" },
	};

	for (const auto &n : names)
		if (n.code == request)
			return n.name;
	return "REQUEST";
}

static void
respond(int fd, struct uvc_request_data *r)
{
	if (ioctl(fd, UVCIOC_SEND_RESPONSE, r) != 0)
		fail("UVCIOC_SEND_RESPONSE");
}

// A class request on the control endpoint: the streaming interface's
// probe and commit controls are answered, every other control stalled.
static void
setup(int fd, const struct usb_ctrlrequest *req)
{
	unsigned request = req->bRequest, cs = req->wValue >> 8;
	unsigned interface = req->wIndex & 0xff, entity = req->wIndex >> 8;
	struct uvc_request_data r;
	struct uvc_streaming_control *c = nullptr;
	const char *target = "probe";

	memset(&r, 0, sizeof(r));
	if (interface == streaming_interface && entity == 0 &&
	    cs == UVC_VS_PROBE_CONTROL)
		c = &probe;
	else if (interface == streaming_interface && entity == 0 &&
	    cs == UVC_VS_COMMIT_CONTROL) {
		c = &commit;
		target = "commit";
	}
	if (c == nullptr) {
		printf("%s entity %u control %u stalled\n",
		    request_name(request), entity, cs);
		fflush(stdout);
		r.length = -EL2HLT;
		respond(fd, &r);
		return;
	}

	struct uvc_streaming_control answer;
	switch (request) {
	case UVC_SET_CUR:
		pending = c;	// logged when its data comes
		r.length = req->wLength;
		respond(fd, &r);
		return;
	case UVC_GET_CUR:
		answer = *c;
		break;
	case UVC_GET_MIN:
	case UVC_GET_DEF:
		fill(&answer, 1);
		break;
	case UVC_GET_MAX:
		fill(&answer, nframes);
		break;
	case UVC_GET_RES:
		memset(&answer, 0, sizeof(answer));
		break;
	case UVC_GET_LEN:
		logline(request_name(request), target, nullptr);
		r.length = 2;
		r.data[0] = sizeof(answer);
		respond(fd, &r);
		return;
	case UVC_GET_INFO:
		logline(request_name(request), target, nullptr);
		r.length = 1;
		r.data[0] = 3;		// GET and SET supported
		respond(fd, &r);
		return;
	default:
		logline(request_name(request), target, nullptr);
		r.length = -EL2HLT;
		respond(fd, &r);
		return;
	}
	logline(request_name(request), target, &answer);
	r.length = req->wLength < sizeof(answer) ? req->wLength :
	    (int)sizeof(answer);
	memcpy(r.data, &answer, (size_t)r.length);
	respond(fd, &r);
}

// The data of a SET_CUR: the frame asked for, clamped as a camera does.
static void
setup_data(const struct uvc_request_data *d)
{
	struct uvc_streaming_control asked;

	if (pending == nullptr)
		return;
	memset(&asked, 0, sizeof(asked));
	memcpy(&asked, d->data, d->length < (int)sizeof(asked) ?
	    (size_t)(d->length > 0 ? d->length : 0) : sizeof(asked));
	logline("SET_CUR", pending == &probe ? "probe" : "commit", &asked);
	fill(pending, asked.bFrameIndex);
	pending = nullptr;
}

static void
write_attribute(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);

	if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
		fail(path);
	close(fd);
}

// One end of a socket pair to the virtual device controller, the other to
// the host controller: the kernel holds both once the writes succeed.
static void
join(unsigned port)
{
	int sv[2];
	char text[64];

	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		fail("socketpair");
	snprintf(text, sizeof(text), "%d", sv[0]);
	write_attribute(vudc_sockfd, text);
	// port, socket, device id (bus 1, device 2), high speed
	snprintf(text, sizeof(text), "%u %d %u %u", port, sv[1], (1u << 16) | 2,
	    (unsigned)USB_SPEED_HIGH);
	write_attribute(vhci_attach, text);
	close(sv[0]);
	close(sv[1]);
}

int
main(int argc, char *argv[])
{
	const char *node = nullptr;
	unsigned port = 0;
	int c;

	while ((c = getopt(argc, argv, "d:s:p:")) != -1) {
		switch (c) {
		case 'd':
			node = optarg;
			break;
		case 's':
			for (char *s = optarg; *s; ) {
				char *end;
				if (nframes == max_frames)
					usage();
				frames[nframes].width = (unsigned)strtoul(s, &end, 10);
				if (*end++ != 'x')
					usage();
				frames[nframes].height = (unsigned)strtoul(end, &s, 10);
				if (*s == ',')
					s++;
				else if (*s != '\0')
					usage();
				nframes++;
			}
			break;
		case 'p':
			port = (unsigned)atoi(optarg);
			break;
		default:
			usage();
		}
	}
	if (node == nullptr || nframes == 0)
		usage();
	fill(&probe, 1);
	commit = probe;

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);

	int fd = open(node, O_RDWR | O_NONBLOCK);
	if (fd < 0)
		fail(node);
	// The setup events last: subscribing to them connects the gadget.
	static const unsigned events[] = { UVC_EVENT_CONNECT,
	    UVC_EVENT_DISCONNECT, UVC_EVENT_STREAMON, UVC_EVENT_STREAMOFF,
	    UVC_EVENT_DATA, UVC_EVENT_SETUP };
	for (unsigned type : events) {
		struct v4l2_event_subscription sub;
		memset(&sub, 0, sizeof(sub));
		sub.type = type;
		if (ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub) != 0)
			fail("VIDIOC_SUBSCRIBE_EVENT");
	}
	join(port);
	printf("joined\n");
	fflush(stdout);

	while (!stop) {
		struct pollfd p = { fd, POLLPRI, 0 };
		if (poll(&p, 1, -1) < 0) {
			if (errno == EINTR)
				continue;
			fail("poll");
		}
		struct v4l2_event ev;
		memset(&ev, 0, sizeof(ev));
		if (ioctl(fd, VIDIOC_DQEVENT, &ev) != 0) {
			if (errno == EAGAIN || errno == EINTR)
				continue;
			fail("VIDIOC_DQEVENT");
		}
		const struct uvc_event *uev = (const struct uvc_event *)ev.u.data;
		switch (ev.type) {
		case UVC_EVENT_SETUP:
			setup(fd, &uev->req);
			break;
		case UVC_EVENT_DATA:
			setup_data(&uev->data);
			break;
		case UVC_EVENT_CONNECT:
			puts("connect");
			fflush(stdout);
			break;
		case UVC_EVENT_DISCONNECT:
			puts("disconnect");
			fflush(stdout);
			break;
		default:
			break;	// no streaming: the tools never start it
		}
	}
	close(fd);
	return 0;
}
