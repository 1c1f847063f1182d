# SPDX-License-Identifier: ISC
# What "cmake --install" puts in place: the programs, their manual pages
# (compressed, with the project's version), bash completion, the docs and
# lintian's overrides, in two components: tools and sim.
include(GNUInstallDirs)

# Manual pages carry the project's version and are installed compressed, as
# Debian has them; gzip -n keeps no name or time, so builds are identical.
set(MANPAGES)
foreach(prog IN LISTS CAMTOOLS CAMSIM_PROGRAMS)
  configure_file(man/${prog}.1.in man/${prog}.1 @ONLY)
  add_custom_command(OUTPUT man/${prog}.1.gz
    COMMAND gzip -9nc man/${prog}.1 > man/${prog}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${prog}.1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  list(APPEND MANPAGES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
endforeach()
# The docs too, as Debian compresses those above 4 kB.
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/debian/changelog > changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_command(OUTPUT README.md.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/README.md > README.md.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(docs ALL DEPENDS ${MANPAGES} changelog.gz README.md.gz)

# Two packages from one build: the tools, which need libc alone, for a
# camera's board, and the simulator with its FUSE and C++ runtime.
set(COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(component IN LISTS COMPONENTS)
  if(component STREQUAL tools)
    set(progs ${CAMTOOLS})
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/camtools)
  else()
    set(progs ${CAMSIM_PROGRAMS})
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/camsim)
  endif()
  install(TARGETS ${progs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ${component})
  foreach(prog IN LISTS progs)
    install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    install(FILES completion/camtools.bash DESTINATION ${COMPLETIONS}
            RENAME ${prog} COMPONENT ${component})
  endforeach()
  install(FILES debian/copyright ${CMAKE_BINARY_DIR}/README.md.gz
          ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()
# The "setttings" label is the text camconfig must print (scripts match
# it), not a spelling mistake to mend; static tools are static on purpose.
set(STATIC_OVERRIDES "")
if(CAMTOOLS_STATIC)
  set(STATIC_OVERRIDES "# Built static on purpose, for systems without glibc.
camtools: statically-linked-binary [usr/bin/*]")
endif()
configure_file(packaging/camtools.lintian-overrides.in
               packaging/camtools.lintian-overrides @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/camtools.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME camtools
        COMPONENT tools)
