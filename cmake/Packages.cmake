# SPDX-License-Identifier: ISC
# The two Debian packages, made by cpack from the install components:
# camtools (the tools, libc6 alone) and camsim.
set(CAMTOOLS_MAINTAINER "camtools developers <camtools@example.org>"
    CACHE STRING "The packages' Maintainer")
set(CPACK_PACKAGE_VENDOR "camtools")
set(CPACK_PACKAGE_CONTACT "${CAMTOOLS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CAMTOOLS_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${COMPONENTS})
# The target's architecture, which dpkg on the build machine cannot tell.
# The toolchain file names it.
if(CMAKE_CROSSCOMPILING)
  if(CAMTOOLS_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CAMTOOLS_DEBIAN_ARCH})
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME camtools)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME camsim)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"tools to set a V4L2 camera's frame size, crop and settings
camsize sets a camera's private height and frame-rate modes, reads its
scan height and negotiates its capture frame size; camwindow shows and
changes its crop rectangle; camconfig sends the driver's private settings
record. Each is a small program that needs the C library alone.")
set(CPACK_COMPONENT_SIM_DESCRIPTION
"simulated V4L2 capture camera in a FUSE mount
camsim serves a file whose ioctl requests it answers as a camera driver
would, with a log of every request and injected faults, so that the
camtools programs and scripts can run without hardware.")
# fusermount3, which camsim runs to mount and unmount as a user other than
# root, is no library dependency.
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS fuse3)
# Identical packages from any build directory: the times in the archives
# come from SOURCE_DATE_EPOCH when the builder sets it, else the last commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(SOURCE_DATE_EPOCH)
  configure_file(packaging/cpack-options.cmake.in cpack-options.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-options.cmake)
endif()
include(CPack)
