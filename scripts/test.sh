#!/usr/bin/env bash
# Build everything and run the whole test suite.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UBSan, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${KERNEL_PACKAGES[@]}"

dir=build
flags=(-DCAMTOOLS_WERROR=ON)
if [ "${1:-}" = --sanitize ]; then
	dir=build-sanitize
	flags+=(-DCAMTOOLS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure
