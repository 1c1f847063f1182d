# SPDX-License-Identifier: ISC
# Cross-building the static tools for MIPS cameras (Debian's mipsel:
# MIPS32r2, little-endian, o32; Ingenic's T-series among them) on a PC,
# with Debian's cross compiler:
#   cmake -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-musl.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as for arm64.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CAMTOOLS_CROSS_TRIPLET mipsel-linux-gnu)
set(CAMTOOLS_MUSL_TRIPLET mipsel-linux-musl)
set(CAMTOOLS_DEBIAN_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
