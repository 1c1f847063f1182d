# SPDX-License-Identifier: ISC
# Cross-building the static tools for the oldest 32-bit ARM cameras and
# boards (Debian's armel: ARMv5TE, soft float; they run on every ARM from
# the ARM926EJ-S of IP cameras to the ARM1176 of the Raspberry Pi Zero and
# 1, and on ARMv7) on a PC, with Debian's cross compiler:
#   cmake -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-musleabi.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as for arm64.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CAMTOOLS_CROSS_TRIPLET arm-linux-gnueabi)
set(CAMTOOLS_MUSL_TRIPLET arm-linux-musleabi)
set(CAMTOOLS_DEBIAN_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
