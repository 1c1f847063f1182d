# SPDX-License-Identifier: ISC
# What the cross toolchain files share: Debian's cross compiler for
# CAMTOOLS_CROSS_TRIPLET, and nothing of the build machine in the target.
# The toolchain file sets CMAKE_SYSTEM_PROCESSOR, CAMTOOLS_CROSS_TRIPLET,
# CAMTOOLS_MUSL_TRIPLET (musl's directory names) and CAMTOOLS_DEBIAN_ARCH.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CAMTOOLS_CROSS_CC ${CAMTOOLS_CROSS_TRIPLET}-gcc)
find_program(CAMTOOLS_CROSS_CXX ${CAMTOOLS_CROSS_TRIPLET}-g++)
if(NOT CAMTOOLS_CROSS_CC OR NOT CAMTOOLS_CROSS_CXX)
  message(FATAL_ERROR "No cross compiler for ${CAMTOOLS_DEBIAN_ARCH}. "
          "Install it (as root, or with sudo) with:\n"
          "  apt-get install g++-${CAMTOOLS_CROSS_TRIPLET}")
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
