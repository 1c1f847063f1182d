#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Build everything and run the whole test suite.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UBSan, in build-sanitize/
#   scripts/test.sh --static    the tools static against musl, in build-static/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${KERNEL_PACKAGES[@]}"

dir=build
# The tests always: a build directory configured without them (as the
# install steps do) must not leave stale test binaries to run.
flags=(-DCAMTOOLS_WERROR=ON -DCAMTOOLS_TESTS=ON)
case "${1:-}" in
--sanitize)
	dir=build-sanitize
	flags+=(-DCAMTOOLS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
--static)
	need_packages "${STATIC_PACKAGES[@]}"
	dir=build-static
	flags+=(-DCAMTOOLS_STATIC=ON) ;;
esac
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
