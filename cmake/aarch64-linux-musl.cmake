# SPDX-License-Identifier: ISC
# Cross-building the static tools for 64-bit ARM boards on a PC, with
# Debian's cross compiler:
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-musl.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as the project's
# CMakeLists.txt says (CAMTOOLS_MUSL_INCLUDE, CAMTOOLS_MUSL_LIB,
# CAMTOOLS_UAPI_INCLUDE, CAMTOOLS_UAPI_ASM).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CAMTOOLS_CROSS_TRIPLET aarch64-linux-gnu)
set(CAMTOOLS_MUSL_TRIPLET aarch64-linux-musl)
set(CAMTOOLS_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
