# SPDX-License-Identifier: ISC
# Cross-building the static tools for 32-bit ARM boards (Debian's armhf)
# on a PC:
#   cmake -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-musleabihf.cmake \
#         -DCAMTOOLS_STATIC=ON
# Every system that calls itself armhf must run them, Raspberry Pi OS on
# the ARM1176 of the Pi Zero and 1 (ARMv6 with VFP) among them.  Debian's
# armhf musl and libgcc are ARMv7 Thumb-2 code, which that CPU cannot run,
# so the tools are built as armel's are, by armel's compiler against its
# musl and libgcc (ARMv5TE, ARM mode), their own code for ARMv6 with VFP
# in ARM mode.  Floats pass in integer registers (softfp), as armel's
# libraries take them: a static program's calling convention is its own,
# and the kernel's system calls are the same on either.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CAMTOOLS_CROSS_TRIPLET arm-linux-gnueabi)
set(CAMTOOLS_MUSL_TRIPLET arm-linux-musleabi)
set(CAMTOOLS_DEBIAN_ARCH armhf)
# whose musl-dev serves, unpacked into the cache as musl-armel
set(CAMTOOLS_MUSL_ARCH armel)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-musl.cmake)
