# SPDX-License-Identifier: ISC
# Cross-building the static tools for 64-bit ARM boards on a PC, with
# Debian's cross compiler:
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-musl.cmake \
#         -DCAMTOOLS_STATIC=ON
# musl and the kernel's headers for the target are found as the project's
# CMakeLists.txt says (CAMTOOLS_MUSL_INCLUDE, CAMTOOLS_MUSL_LIB,
# CAMTOOLS_UAPI_INCLUDE, CAMTOOLS_UAPI_ASM).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CAMTOOLS_CROSS_TRIPLET aarch64-linux-gnu)

find_program(CAMTOOLS_CROSS_CC ${CAMTOOLS_CROSS_TRIPLET}-gcc)
find_program(CAMTOOLS_CROSS_CXX ${CAMTOOLS_CROSS_TRIPLET}-g++)
if(NOT CAMTOOLS_CROSS_CC OR NOT CAMTOOLS_CROSS_CXX)
  message(FATAL_ERROR "No cross compiler for aarch64. Install it (as root, "
          "or with sudo) with:\n  apt-get install g++-aarch64-linux-gnu")
endif()
set(CMAKE_C_COMPILER ${CAMTOOLS_CROSS_CC})
set(CMAKE_CXX_COMPILER ${CAMTOOLS_CROSS_CXX})
set(CMAKE_LIBRARY_ARCHITECTURE ${CAMTOOLS_CROSS_TRIPLET})

# Programs run on the build machine; nothing else of it goes into the target.
set(CMAKE_FIND_ROOT_PATH /usr/${CAMTOOLS_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks cannot link before musl is known.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
