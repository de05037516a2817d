# What `cmake --install` puts under the prefix, and the packages CPack makes
# of it: a .deb on Linux, a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
  # A Windows program carries its files beside it.
  install(TARGETS cfglift RUNTIME DESTINATION .)
  # With CR LF line ends, as a Windows editor expects them.
  configure_file(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.md @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.md DESTINATION .)
else()
  install(TARGETS cfglift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/cfglift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME cfglift)
set(CPACK_PACKAGE_VENDOR "Tessaly Software")
set(CPACK_PACKAGE_CONTACT "CFGLIFT maintainers <cfglift@tessaly.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade Quorvex configuration files from 1.11 to 1.20")
set(CPACK_PACKAGE_DESCRIPTION
    "cfglift reads a Quorvex configuration file in its 1.11 layout, records of
two lines, and writes it in the 1.20 layout, where every record gains a third
line and every line ends with CR LF. Bytes are copied as they are.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The location table is data, so stripping the debugging information keeps
# the fault reports whole.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What Debian asks of every package beyond the install rules: the manual
  # page compressed, a changelog and a copyright file,
  # and lintian's overrides for what the program's link does on purpose.
  if(CFGLIFT_STATIC AND NOT CFGLIFT_SANITIZE)
    set(CFGLIFT_LINTIAN_OVERRIDES
      "# linked statically, so that a short run loads and binds no shared library\n"
      "cfglift: statically-linked-binary [usr/bin/cfglift]\n")
  else()
    set(CFGLIFT_LINTIAN_OVERRIDES
      "# fault reports give absolute code addresses, so the program is not PIE\n"
      "cfglift: hardening-no-pie [usr/bin/cfglift]\n")
  endif()
  string(CONCAT CFGLIFT_LINTIAN_OVERRIDES ${CFGLIFT_LINTIAN_OVERRIDES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake.in
                 ${PROJECT_BINARY_DIR}/DebianFiles.cmake @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/DebianFiles.cmake)
endif()

include(CPack)
