# SPDX-License-Identifier: ISC
# Cross-building the static tools for RISC-V boards (Debian's riscv64:
# RV64GC, LP64D) on a PC, with Debian's cross compiler:
#   cmake -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-musl.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as for arm64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CAMTOOLS_CROSS_TRIPLET riscv64-linux-gnu)
set(CAMTOOLS_MUSL_TRIPLET riscv64-linux-musl)
set(CAMTOOLS_DEBIAN_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
