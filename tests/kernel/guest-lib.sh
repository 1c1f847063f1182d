#!/bin/sh
# SPDX-License-Identifier: ISC
# What it sets, the suites that source it use.
# shellcheck disable=SC2034
# Sourced by the guest's test suites: one TAP line per case, the exact
# output of a tool, v4l2-ctl as the witness of what the driver holds, and
# the C library's texts.
n=0
failed=0

result() {	# NAME OK [DETAILS FILE]
	n=$((n + 1))
	if [ "$2" = yes ]; then
		echo "ok $n - $1"
	else
		failed=$((failed + 1))
		echo "not ok $n - $1"
		[ -n "${3:-}" ] && sed 's/^/# /' "$3"
	fi
}

# expect NAME STATUS OUT ERR CMD...: the exact standard output and error
# (their backslash escapes as printf takes them) and exit status of CMD.
expect() {
	name=$1 want=$2
	printf '%b' "$3" > /tmp/want.out
	printf '%b' "$4" > /tmp/want.err
	shift 4
	"$@" > /tmp/got.out 2> /tmp/got.err
	status=$?
	{
		[ "$status" = "$want" ] || echo "status $status, not $want"
		diff /tmp/want.out /tmp/got.out
		diff /tmp/want.err /tmp/got.err
	} > /tmp/why 2>&1
	[ -s /tmp/why ] && ok=no || ok=yes
	result "$name" "$ok" /tmp/why
}

# witness NAME DEVICE: the last format line and crop line the tool printed
# (in /tmp/got.out) are what v4l2-ctl reads back from the driver now.
witness() {
	v4l2-ctl -d "$2" --get-fmt-video | awk -F': *' '
		/Width\/Height/ { split($2, wh, "/"); size = wh[1] "x" wh[2] }
		/Bytes per Line/ { bpl = $2 }
		/Size Image/ { img = $2 }
		END { printf "%s, Bpl=%s, Size=%s\n", size, bpl, img }' > /tmp/driver
	sed -n 's/.*Fmt=[^,]*, //p' /tmp/got.out | tail -n 1 > /tmp/tool
	if grep -q CROP: /tmp/got.out; then
		v4l2-ctl -d "$2" --get-crop | sed -n \
		    's/Crop: Left \(.*\), Top \(.*\), Width \(.*\), Height \(.*\)/left=\1, top=\2, size=\3x\4/p' \
		    >> /tmp/driver
		sed -n 's/.*CROP: Type=1, //p' /tmp/got.out | tail -n 1 >> /tmp/tool
	fi
	diff /tmp/driver /tmp/tool > /tmp/why 2>&1 && ok=yes || ok=no
	result "$1: v4l2-ctl reads back what the tool reported" "$ok" /tmp/why
}

parity() {	# NAME DEVICE EXPECTED [SIZE...]: the probe's answers, line by line
	name=$1 dev=$2 want=$3
	shift 3
	request_probe "$dev" "$@" > /tmp/got.out 2>&1
	diff "$want" /tmp/got.out > /tmp/why 2>&1 && ok=yes || ok=no
	result "$name" "$ok" /tmp/why
}

# await WHAT COMMAND...: polls COMMAND until it succeeds.  The bound only
# guards against a hang: the emulated machine's clock follows the host's
# (but for raspi0's instruction count), so a busy host stretches the
# guest's work, not the clock.  It is run.sh's, camtools.wait on the
# kernel's command line, in seconds of the guest's uptime.  On expiry
# says what it waited for, and how long, and fails.
wait_limit=$(sed -n 's/.*camtools\.wait=\([0-9]*\).*/\1/p' /proc/cmdline)
wait_limit=${wait_limit:-120}
uptime_s() {
	read -r up _ < /proc/uptime
	echo "${up%.*}"
}
await() {
	what=$1
	shift
	deadline=$(( $(uptime_s) + wait_limit ))
	until "$@"; do
		if [ "$(uptime_s)" -ge "$deadline" ]; then
			echo "# $what: still not there after $wait_limit s"
			return 1
		fi
		sleep 0.1
	done
}

# saw: what the guest has, for a wait that expired: its video nodes with
# their drivers, the kernel's last messages, and the end of the file
# $saw_also (a suite's own log) where the suite names one.
saw() {
	for dev in /dev/video*; do
		[ -e "$dev" ] || { echo "no /dev/video*"; break; }
		echo "$dev: driver $(v4l2-ctl -d "$dev" -D 2>&1 |
		    awk -F': *' '/Driver name/ { print $2; exit }')"
	done
	dmesg | tail -n 40
	if [ -n "${saw_also:-}" ]; then
		tail -n 40 "$saw_also" | sed "s|^|$saw_also: |"
	fi
}

# appear NAME COMMAND...: awaits COMMAND; if it never succeeds, the case
# NAME fails with what the guest saw, and so does the suite, at once.
appear() {
	name=$1
	shift
	await "$name" "$@" && return 0
	saw > /tmp/saw 2>&1
	result "$name" no /tmp/saw
	echo "1..$n"
	exit 1
}

# The C library's texts, from a helper built as the tools are (glibc's
# and musl's differ), for the suites that source this.
notty=$(libc_texts strerror 25)		# ENOTTY
eacces=$(libc_texts strerror 13)
enodata=$(libc_texts strerror 61)
enospc=$(libc_texts strerror 28)

