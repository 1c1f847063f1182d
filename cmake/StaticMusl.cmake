# SPDX-License-Identifier: ISC
# The static tools (CAMTOOLS_STATIC), as the library camcommon_musl that
# they link: g++ compiles the tools against musl's headers and the
# kernel's uapi headers (they use no C++ library header), and they are
# linked statically with musl's start files and libc.a, all of them the
# target's: on x86-64 Debian's musl-dev and the kernel headers of
# linux-libc-dev; cross, Debian's musl-dev of the target's architecture
# (installed, or unpacked into the cache by scripts/test.sh --ARCH) and
# linux-libc-dev-ARCH-cross, armel's for armhf (its toolchain file says
# why).
if(CAMTOOLS_SANITIZE)
  message(FATAL_ERROR "CAMTOOLS_STATIC and CAMTOOLS_SANITIZE do not mix")
endif()
# musl's directories are named as the C library's with musl for gnu:
# x86_64-linux-musl, aarch64-linux-musl, arm-linux-musleabi(hf),
# riscv64-linux-musl, mipsel-linux-musl.
if(CAMTOOLS_MUSL_TRIPLET)
  set(MUSL_TRIPLET ${CAMTOOLS_MUSL_TRIPLET})
else()
  string(REPLACE -linux-gnu -linux-musl MUSL_TRIPLET ${CMAKE_LIBRARY_ARCHITECTURE})
endif()
string(REGEX REPLACE "-.*" "" musl_cpu ${MUSL_TRIPLET})
set(musl_lib /usr/lib/${MUSL_TRIPLET})
set(musl_include /usr/include/${MUSL_TRIPLET})
if(CMAKE_CROSSCOMPILING)
  if(DEFINED ENV{CAMTOOLS_KERNEL_CACHE})
    set(cache $ENV{CAMTOOLS_KERNEL_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cache $ENV{XDG_CACHE_HOME}/camtools)
  else()
    set(cache $ENV{HOME}/.cache/camtools)
  endif()
  # named for the Debian architecture whose musl-dev it is: armel and
  # armhf are both arm, and armhf's tools take armel's
  if(CAMTOOLS_MUSL_ARCH)
    set(musl_arch ${CAMTOOLS_MUSL_ARCH})
  else()
    set(musl_arch ${CAMTOOLS_DEBIAN_ARCH})
  endif()
  if(NOT EXISTS ${musl_lib}/musl-gcc.specs)
    set(musl_lib ${cache}/musl-${musl_arch}/usr/lib/${MUSL_TRIPLET})
    set(musl_include ${cache}/musl-${musl_arch}/usr/include/${MUSL_TRIPLET})
  endif()
  set(uapi /usr/${CMAKE_LIBRARY_ARCHITECTURE}/include)
  set(uapi_asm ${uapi}/asm)
  set(uapi_package linux-libc-dev-${musl_arch}-cross)
  set(musl_hint "scripts/test.sh --${CAMTOOLS_DEBIAN_ARCH} unpacks Debian's "
      "${musl_arch} musl-dev "
      "into ${cache}; or set CAMTOOLS_MUSL_INCLUDE and CAMTOOLS_MUSL_LIB")
else()
  set(uapi /usr/include)
  set(uapi_asm /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/asm)
  set(uapi_package linux-libc-dev)
  set(musl_hint "Install it (as root, or with sudo) with:\n"
      "  apt-get install musl-tools musl-dev")
endif()
set(CAMTOOLS_MUSL_LIB ${musl_lib} CACHE PATH
    "musl's start files, libc.a and musl-gcc.specs for the target")
set(CAMTOOLS_MUSL_INCLUDE ${musl_include} CACHE PATH
    "musl's headers for the target")
set(CAMTOOLS_UAPI_INCLUDE ${uapi} CACHE PATH
    "the kernel's headers for the target: linux/ and asm-generic/")
set(CAMTOOLS_UAPI_ASM ${uapi_asm} CACHE PATH
    "the kernel's asm/ headers for the target")
if(NOT EXISTS ${CAMTOOLS_MUSL_LIB}/musl-gcc.specs OR
   NOT EXISTS ${CAMTOOLS_MUSL_INCLUDE}/stdio.h)
  message(FATAL_ERROR "CAMTOOLS_STATIC needs musl for "
          "${CMAKE_SYSTEM_PROCESSOR}, not found in ${CAMTOOLS_MUSL_LIB} "
          "and ${CAMTOOLS_MUSL_INCLUDE}. " ${musl_hint})
endif()
if(NOT EXISTS ${CAMTOOLS_UAPI_INCLUDE}/linux/videodev2.h OR
   NOT EXISTS ${CAMTOOLS_UAPI_ASM}/unistd.h)
  message(FATAL_ERROR "No kernel headers for ${CMAKE_SYSTEM_PROCESSOR} in "
          "${CAMTOOLS_UAPI_INCLUDE}. Install them (as root, or with sudo) "
          "with:\n  apt-get install ${uapi_package}")
endif()
# Only the kernel's own headers beside musl's, not the rest of /usr/include.
set(MUSL_UAPI ${CMAKE_BINARY_DIR}/musl-uapi)
file(MAKE_DIRECTORY ${MUSL_UAPI})
file(CREATE_LINK ${CAMTOOLS_UAPI_INCLUDE}/linux ${MUSL_UAPI}/linux SYMBOLIC)
file(CREATE_LINK ${CAMTOOLS_UAPI_INCLUDE}/asm-generic ${MUSL_UAPI}/asm-generic
     SYMBOLIC)
file(CREATE_LINK ${CAMTOOLS_UAPI_ASM} ${MUSL_UAPI}/asm SYMBOLIC)
# What the tools compile and link with, and the checks below too (an
# imported target, whose options try_compile hands on): each path an
# option of its own (-isystemDIR), which CMake quotes for the shell, so
# that a path with a space stays one argument.
add_library(musl_static INTERFACE IMPORTED)
target_compile_options(musl_static INTERFACE -nostdinc
                       "-isystem${CAMTOOLS_MUSL_INCLUDE}"
                       "-isystem${MUSL_UAPI}" -fno-stack-protector
                       # musl declares ioctl's request an int: a number with
                       # the top bit set converts to the same 32 bits, which
                       # is all the kernel reads
                       -Wno-overflow)
# Another architecture's headers would compile silently, the records
# having one layout on both: a header of the wrong one is an error.
foreach(headers libc kernel)
  set(defs "")
  if(headers STREQUAL kernel)
    set(defs -DKERNEL_HEADERS)
  endif()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  unset(target_ok CACHE)
  try_compile(target_ok ${CMAKE_BINARY_DIR}/check-${headers}-headers
    SOURCES ${CMAKE_SOURCE_DIR}/cmake/check-target-headers.cpp
    COMPILE_DEFINITIONS ${defs} LINK_LIBRARIES musl_static
    OUTPUT_VARIABLE out)
  if(NOT target_ok)
    message(FATAL_ERROR "The ${headers} headers given are not for "
            "${CMAKE_SYSTEM_PROCESSOR} (${CAMTOOLS_MUSL_INCLUDE}, "
            "${CAMTOOLS_UAPI_INCLUDE}, ${CAMTOOLS_UAPI_ASM}):\n${out}")
  endif()
endforeach()
# And musl's objects: the ELF machine, at offset 18, is 62 for x86-64,
# 183 for aarch64, 40 for arm, 243 for riscv64 and 8 for MIPS, in the
# objects' byte order (so a big-endian MIPS one reads 0008).
set(elf_machine_x86_64 3e00)
set(elf_machine_aarch64 b700)
set(elf_machine_arm 2800)
set(elf_machine_riscv64 f300)
set(elf_machine_mipsel 0800)
file(READ ${CAMTOOLS_MUSL_LIB}/crt1.o machine OFFSET 18 LIMIT 2 HEX)
if(NOT machine STREQUAL "${elf_machine_${musl_cpu}}")
  message(FATAL_ERROR "The musl libraries in ${CAMTOOLS_MUSL_LIB} are not "
          "for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
# musl-gcc.specs names where musl lies; an unpacked musl lies elsewhere.
# Its directories are read from it (the -L of its link_libgcc rule, the
# first -isystem), so that another target's specs, armhf's given to
# armel, name that musl's own files, and replaced as whole path
# components only: arm-linux-musleabi is the start of arm-linux-musleabihf.
# In the specs' language a space ends a word and % starts a directive: a
# backslash makes either plain.  A brace cannot be made plain inside the
# rule's braces, nor a line end anywhere.
file(READ ${CAMTOOLS_MUSL_LIB}/musl-gcc.specs specs)
set(specs_lib /usr/lib/${MUSL_TRIPLET})
set(specs_include /usr/include/${MUSL_TRIPLET})
if(specs MATCHES "\\*link_libgcc:\n-L([^ \t\n]+)")
  set(specs_lib ${CMAKE_MATCH_1})
endif()
if(specs MATCHES "-isystem ([^ \t\n]+)")
  set(specs_include ${CMAKE_MATCH_1})
endif()
foreach(dir lib include)
  string(TOUPPER ${dir} DIR)
  set(path "${CAMTOOLS_MUSL_${DIR}}")
  if(path MATCHES "[{}\n]")
    message(FATAL_ERROR "The musl path ${path} holds a brace or a line end, "
            "which gcc's specs cannot name")
  endif()
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  string(REPLACE "\t" "\\\t" path "${path}")
  string(REPLACE "%" "\\%" path "${path}")
  foreach(end / " " "\t" "\n" "}")
    string(REPLACE "${specs_${dir}}${end}" "${path}${end}" specs "${specs}")
  endforeach()
endforeach()
# GCC 14's MIPS driver adds -EL (or -EB) to every command line, for its
# own link rule to hand to the linker; musl's link rule, which replaces
# GCC's, hands it on too, or the driver refuses the option it added.
if(musl_cpu MATCHES "^mips")
  string(REPLACE "*link:\n" "*link:\n%{EB} %{EL} " specs "${specs}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/musl-gcc.specs "${specs}")
# A program linked with them: the linker refuses objects of another float
# ABI, as armhf's musl is to an armel compiler and armel's to armhf's.
target_link_options(musl_static INTERFACE
                    "-specs=${CMAKE_BINARY_DIR}/musl-gcc.specs" -static)
set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
unset(link_ok CACHE)
try_compile(link_ok ${CMAKE_BINARY_DIR}/check-link
  SOURCES ${CMAKE_SOURCE_DIR}/cmake/check-target-link.c
  LINK_LIBRARIES musl_static OUTPUT_VARIABLE out)
if(NOT link_ok)
  set(why "not for this compiler's ${CMAKE_SYSTEM_PROCESSOR} ABI")
  # the linker's words for objects of the other 32-bit ARM float ABI
  if(out MATCHES "uses VFP register arguments")
    string(CONCAT why "of another float ABI than this compiler's "
           "(armel's musl is soft float, armhf's hard float)")
  endif()
  message(FATAL_ERROR "A program does not link with the musl libraries in "
          "${CAMTOOLS_MUSL_LIB}: they are ${why}:\n${out}")
endif()
tool_library(camcommon_musl)
target_link_libraries(camcommon_musl PUBLIC musl_static)
