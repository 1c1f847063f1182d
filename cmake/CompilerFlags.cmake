# SPDX-License-Identifier: ISC
# Warnings, hardening and reproducible objects for every target; the
# sanitizers with CAMTOOLS_SANITIZE.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wformat=2)
# Hardening as Debian builds it; fortification needs the optimiser.
add_compile_options(-fstack-protector-strong
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro,-z,now)
# A 64-bit off_t on 32-bit systems too (glibc's armhf and i386 give one only
# when asked): libfuse3 requires it of camsim, and Debian of every program.
add_compile_definitions(_FILE_OFFSET_BITS=64)
# No build path in the objects: two builds from different directories give
# the same files.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(CAMTOOLS_WERROR)
  add_compile_options(-Werror)
endif()
if(CAMTOOLS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
