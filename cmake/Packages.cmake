# SPDX-License-Identifier: ISC
# The two Debian packages, made by cpack from the install components:
# camtools (the tools, libc6 alone) and camsim.
# What the packages say of themselves is written once, in debian/control,
# which dpkg-buildpackage builds the same two packages from.
file(READ ${CMAKE_SOURCE_DIR}/debian/control control)
function(control_field field out)
  string(REGEX MATCH "(^|\n)${field}: ([^\n]*)" _ "${control}")
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
# A binary package's Description: its summary, then its long lines, each
# without the one space control gives it.
function(control_description package out)
  string(FIND "${control}" "\nPackage: ${package}\n" at)
  string(SUBSTRING "${control}" ${at} -1 stanza)
  string(FIND "${stanza}" "\n\n" end)
  string(SUBSTRING "${stanza}" 0 ${end} stanza)
  string(REGEX MATCH "\nDescription: ([^\n]*)((\n [^\n]*)*)" _ "${stanza}")
  string(REPLACE "\n " "\n" long "${CMAKE_MATCH_2}")
  set(${out} "${CMAKE_MATCH_1}${long}" PARENT_SCOPE)
endfunction()
control_field(Maintainer maintainer)
set(CAMTOOLS_MAINTAINER "${maintainer}" CACHE STRING "The packages' Maintainer")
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
control_field(Section CPACK_DEBIAN_PACKAGE_SECTION)
control_field(Priority CPACK_DEBIAN_PACKAGE_PRIORITY)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME camtools)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME camsim)
control_description(camtools CPACK_COMPONENT_TOOLS_DESCRIPTION)
control_description(camsim CPACK_COMPONENT_SIM_DESCRIPTION)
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
