# SPDX-License-Identifier: ISC
# Cross-building the static tools for 32-bit ARM boards (Debian's armhf:
# ARMv7 with hardware floating point) on a PC, with Debian's cross compiler:
#   cmake -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-musleabihf.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as for arm64.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CAMTOOLS_CROSS_TRIPLET arm-linux-gnueabihf)
set(CAMTOOLS_MUSL_TRIPLET arm-linux-musleabihf)
set(CAMTOOLS_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
