#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# .ci/run's own logic, as CI runs it, with its steps stood in for: the
# file itself, copied into a tree of its own whose scripts/ holds stubs of
# the scripts it runs (and PATH stubs of cmake and ctest).  Each stub root says
# when it starts and, stopped by SIGTERM, holds in its trap until this
# test lets it go, and says whether the cache is there yet.
#   ci-run.sh SOURCE_DIR CASE
# CASE is pass (both roots and the later steps pass), fail (one root fails
# while the other runs on), TERM, INT or HUP (the signal sent to .ci/run
# while both roots run), TERM2 (SIGTERM again while it waits for them),
# or TERM-late, INT-late or HUP-late (the signal while the first package
# root runs, which is let end).  In each, the cache (a mktemp name with a
# space) is there for as long as a root or step runs and gone once
# .ci/run is, and once it is, nothing that held its output is left.
set -euo pipefail
src=$1 case=$2
# The case runs in a PID namespace of its own (tied, scripts/roots.sh), as
# its first process: .ci/run and all it starts die with it, however it
# ends, with no pid looked up.  Only once the namespace is gone are the
# case's files removed, and the cache of a .ci/run killed so, by the name
# it gave its roots: nothing is left that could make them again.
cleanup() {
	local made
	[ ! -e "$base/log" ] || sed -n 's/^start 1[23] [0-9]* //p' "$base/log" | while IFS= read -r made; do
		case $made in "/tmp/camtools cold-cache."??????) rm -rf -- "$made" ;; esac
	done
	case $base in /tmp/camtools\ ci-run\ test.??????) rm -rf -- "$base" ;; esac
}
if [ -z "${CI_RUN_BASE:-}" ]; then
	{ [ "$(id -u)" -eq 0 ] && unshare --pid --fork true; } 2>/dev/null ||
		{ echo "skipped: needs root and PID namespaces"; exit 77; }
	. "$src/scripts/roots.sh"
	base=$(mktemp -d "/tmp/camtools ci-run test.XXXXXX")
	trap cleanup EXIT
	status=0
	CI_RUN_BASE=$base tied bash "$0" "$@" || status=$?
	exit "$status"
fi
base=$CI_RUN_BASE
tree=$base/tree log=$base/log
fail() { echo "FAIL: $case: $*" >&2; [ ! -e "$log" ] || sed 's/^/  log: /' "$log" >&2; exit 1; }

# One deadline for every wait of the case, a bound that only guards
# against a hang: well inside ctest's timeout (300 s), so that a hang
# fails saying what it saw.
bound=200 end=$((SECONDS + bound))
# left: the seconds to the deadline, at least one (timeout 0 waits forever)
left() { local s=$((end - SECONDS)); echo $((s > 0 ? s : 1)); }
# until_true COMMAND...: waits, polling, for COMMAND to succeed; fails
# at the deadline.
until_true() {
	until "$@"; do
		[ "$SECONDS" -lt "$end" ] || return 1
		sleep 0.05
	done
}
logged() { grep -q "$1" "$log" 2>/dev/null; }

mkdir -p "$tree/.ci" "$tree/scripts" "$base/bin"
cp "$src/.ci/run" "$tree/.ci/run"
cat >"$tree/scripts/deps.sh" <<'EOF'
need_packages() { :; }
BUILD_PACKAGES=()
EOF
# A root: fails at once if its release's mode says so; else runs until
# SIGTERM, then holds until its gate is opened, and ends 143.
cat >"$tree/scripts/fresh-root.sh" <<EOF
#!/usr/bin/env bash
set -eu
rel=\$1 log=${log@Q} base=${base@Q}
cache() { [ -d "\$CAMTOOLS_KERNEL_CACHE/root-\$rel" ] && echo cache-there || echo cache-gone; }
mkdir "\$CAMTOOLS_KERNEL_CACHE/root-\$rel"
mode=\$(cat "\$base/mode-\$rel" 2>/dev/null || :)
# said only once its trap is set, so that a SIGTERM after it is the trap's
if [ -z "\$mode" ]; then
	sleep 600 & sleeper=\$!
	trap 'echo "term \$rel \$(cache)" >>"\$log"; kill \$sleeper; read -r _ <"\$base/gate-\$rel" || :
		echo "exit \$rel 143 \$(cache)" >>"\$log"; exit 143' TERM
fi
echo "start \$rel \$\$ \$CAMTOOLS_KERNEL_CACHE" >>"\$log"
echo "root \$rel's line"
[ "\$mode" != fail ] || { echo "exit \$rel 1" >>"\$log"; exit 1; }
[ "\$mode" != pass ] || { echo "exit \$rel 0" >>"\$log"; exit 0; }
wait \$sleeper
EOF
# A later step: says it ran; the first to find hold-STEP holds until the
# step's gate is opened.
for step in package-root test; do
	cat >"$tree/scripts/$step.sh" <<EOF
#!/usr/bin/env bash
set -eu
log=${log@Q} base=${base@Q}
echo $step "\$@" "\$CAMTOOLS_KERNEL_CACHE" >>"\$log"
[ -e "\$base/hold-$step" ] || exit 0
rm "\$base/hold-$step"
read -r _ <"\$base/gate-step" || :
[ -d "\$CAMTOOLS_KERNEL_CACHE" ] && there=cache-there || there=cache-gone
echo "end $step \$there" >>"\$log"
EOF
done
printf '#!/bin/sh\necho "cmake $*" >>%s\n' "'$log'" >"$base/bin/cmake"
printf '#!/bin/sh\necho "ctest $* $CAMTOOLS_KERNEL_CACHE" >>%s\n' "'$log'" >"$base/bin/ctest"
chmod +x "$tree/.ci/run" "$tree/scripts/"*.sh "$base/bin/cmake" "$base/bin/ctest"
mkfifo "$base/gate-12" "$base/gate-13" "$base/gate-step" "$base/out"
case $case in
pass) echo pass >"$base/mode-12"; echo pass >"$base/mode-13" ;;
fail) echo fail >"$base/mode-12" ;;
TERM|INT|HUP|TERM2) ;;
TERM-late|INT-late|HUP-late)
	echo pass >"$base/mode-12"; echo pass >"$base/mode-13"
	: >"$base/hold-package-root" ;;
*) echo "unknown case $case" >&2; exit 2 ;;
esac

# .ci/run's output, read to its end: every process that could write it
# has ended once it ends (all live on until this case ends).  (A job of
# this script's starts with SIGINT ignored, which .ci/run could then not
# trap: env gives it back.)
timeout "$bound" cat <"$base/out" >"$base/lines" & reader=$!
PATH=$base/bin:$PATH env --default-signal=INT bash "$tree/.ci/run" >"$base/out" 2>&1 & ci=$!

# let ROOT go: opens its gate, which it reads once its trap holds
let_go() { timeout "$(left)" bash -c ': >"$1"' - "$base/gate-$1" || fail "$1 never held at its gate"; }
case $case in
pass) ;;
*-late)
	until_true logged '^package-root 12 ' || fail "the first package root never started"
	kill -"${case%-late}" "$ci"
	let_go step ;;
fail)
	until_true logged '^exit 12 1$' || fail "root 12 never failed"
	until_true logged '^start 13 ' || fail "root 13 never started"
	# root 13 runs on: .ci/run waits for it, and its cache is there
	# (a pid of this case's namespace, whose every process is the case's)
	pid13=$(sed -n 's/^start 13 \([0-9]*\) .*/\1/p' "$log")
	kill -TERM "$pid13"
	until_true logged '^term 13 ' || fail "root 13 never took its SIGTERM"
	kill -0 "$ci" 2>/dev/null || fail ".ci/run ended while root 13 ran"
	let_go 13 ;;
*)
	until_true logged '^start 12 ' || fail "root 12 never started"
	until_true logged '^start 13 ' || fail "root 13 never started"
	kill -"${case%2}" "$ci"
	until_true logged '^term 12 ' || fail "root 12 was never stopped"
	until_true logged '^term 13 ' || fail "root 13 was never stopped"
	# a second signal while .ci/run waits for its roots changes nothing
	{ [ "$case" != TERM2 ] || kill -TERM "$ci" 2>/dev/null; } || fail ".ci/run ended while its roots ran"
	kill -0 "$ci" 2>/dev/null || fail ".ci/run ended while its roots ran"
	let_go 12
	let_go 13 ;;
esac
# .ci/run and all that wrote its output have ended once the reader has
# read to the end (the reader's own bound guards against a hang).
rstatus=0
wait "$reader" || rstatus=$?
[ "$rstatus" -eq 0 ] ||
	fail "the output of .ci/run was still held open after $bound s: $(sed 's/^/  out: /' "$base/lines")"
status=0
wait "$ci" || status=$?
sed 's/^/  out: /' "$base/lines"

cache=$(sed -n 's/^start 12 [0-9]* //p' "$log")
case $cache in
"/tmp/camtools cold-cache."??????) ;;
*) fail "the roots were given a cache not made by mktemp as a name with a space: '$cache'" ;;
esac
[ ! -e "$cache" ] || fail "the cache $cache was left"
! grep -q cache-gone "$log" || fail "the cache went while a root ran"
grep -qx "\[12\] root 12's line" "$base/lines" || fail "root 12's lines were not marked"
grep -qx "\[13\] root 13's line" "$base/lines" || fail "root 13's lines were not marked"
case $case in
pass) want=0 ;;
fail) want=1 ;;
TERM|TERM2|TERM-late) want=143 ;;
INT|INT-late) want=130 ;;
HUP|HUP-late) want=129 ;;
esac
[ "$status" -eq "$want" ] || fail ".ci/run exited $status, not $want"
if [ "$case" = pass ]; then
	steps=$(grep -v '^start\|^exit' "$log")
	[ "$steps" = "package-root 12 $cache
package-root 13 $cache
package-root 13 arm64 $cache
cmake -S . -B build -DCAMTOOLS_TESTS=OFF
test $cache
ctest --test-dir build -L release --output-on-failure --no-tests=error $cache" ] ||
		fail "the later steps: $steps"
elif [ "${case%-late}" != "$case" ]; then
	# the step the signal came in ran to its end, and no other after it
	steps=$(grep -v '^start\|^exit' "$log")
	[ "$steps" = "package-root 12 $cache
end package-root cache-there" ] || fail "the later steps: $steps"
else
	! grep -q '^package-root\|^test' "$log" || fail "a later step ran"
	[ "$case" != fail ] || grep -qx "a fresh root failed" "$base/lines" || fail "the failure was not said"
fi
echo "passed: $case"
